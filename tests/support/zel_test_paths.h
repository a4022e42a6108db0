#pragma once
// The programs under test, the emulator that runs them and the checkout,
// for the harness and the tests: constants of the build's generated
// zel_test_paths.cpp (tests/CMakeLists.txt). An environment variable of a
// macro's name, where set and not empty, names another program (or
// emulator) instead: a cross build's tests run this machine's test programs
// that way. Every test source takes this header first, in the precompiled
// one, which is then the same file in every build of a checkout.
extern const char zel_test_cli_tool[];
extern const char zel_test_cli_tool_no_ofd[];
extern const char zel_test_image_program[];
extern const char zel_test_image_test_program[];
extern const char zel_test_sim_program[];
extern const char zel_test_cli_emulator[];
extern const char zel_test_source_dir[];
// Whether the programs under test are instrumented: tests then sample their
// long sweeps, as under the emulator.
extern const bool zel_test_sanitized;
// The environment variable NAME where set and not empty, else BUILT.
const char * zel_test_setting(const char * name, const char * built);
#define ZEL_CLI_TOOL zel_test_setting("ZEL_CLI_TOOL", zel_test_cli_tool)
#define ZEL_CLI_TOOL_NO_OFD zel_test_setting("ZEL_CLI_TOOL_NO_OFD", zel_test_cli_tool_no_ofd)
#define ZEL_IMAGE_PROGRAM zel_test_setting("ZEL_IMAGE_PROGRAM", zel_test_image_program)
#define ZEL_IMAGE_TEST_PROGRAM zel_test_setting("ZEL_IMAGE_TEST_PROGRAM", zel_test_image_test_program)
#define ZEL_SIM_PROGRAM zel_test_setting("ZEL_SIM_PROGRAM", zel_test_sim_program)
#define ZEL_CLI_EMULATOR zel_test_setting("ZEL_CLI_EMULATOR", zel_test_cli_emulator)
#define ZEL_SOURCE_DIR zel_test_source_dir
