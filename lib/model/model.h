// The EEPROM image model that the image tool and the library share: the
// fields by name, their text and JSON forms, image files and descriptions,
// and the controller's EEPROM as the configuration names it. The layout,
// encodings and checksum come from the data set and the interface layer;
// this only names the fields and moves values between the lists' RAM
// images and text or JSON. It prints nothing: its error lines go to a sink
// the program sets.
#ifndef ZEL_EEP_MODEL_H
#define ZEL_EEP_MODEL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access.h"
#include "eeprom_extent.h"
#include "zel_types.h"

// Size of a new image when the description and --size give none: the
// smallest EEPROM chip that holds the lists, as the simulator's examples use.
constexpr uint32_t IMG_DEFAULT_SIZE = 512U;
constexpr uint32_t IMG_MAX_SIZE = gu32_EepromMaxSize;

// Bounds of a description, far above any real one (a few kilobytes, three
// levels deep), so that any input is read in bounded time and memory.
constexpr uint32_t IMG_MAX_DESCRIPTION_BYTES = 1048576U;
constexpr uint32_t IMG_MAX_DESCRIPTION_DEPTH = 32U;

// How a field's stored bytes read as a value.
enum class E_FieldKind : uint8_t
{
   eNUMBER,  // unsigned or signed integer as the descriptor's type stores it
   eBCD,     // two decimal digits per byte, shown nibble by nibble
   eDATE,    // three BCD bytes: day, month, year in the century 2000
   eTEXT,    // characters, stored without terminator when the field is full
   eBYTES,   // raw bytes as hexadecimal digits
   eMETHOD,  // update method code, shown by its name
   eSTATUS,  // update status code, shown by its name
};

struct T_ImageField
{
   const char * pcn_Name;   // JSON key and the name "set" takes
   const char * pcn_Label;  // label in the text form
   uint32_t u32_List;
   uint16_t u16_Index;  // first value index in the list (CRC word not counted)
   uint16_t u16_Span;   // consecutive descriptors the field covers
   E_FieldKind e_Kind;
};

struct T_ImageList
{
   const char * pcn_Name;  // JSON key and the prefix of LIST.FIELD
   const T_ImageField * pt_Fields;
   uint32_t u32_FieldCount;
};

// Indexed by list number.
extern const T_ImageList gat_ImageLists[];

// Every model function works through the access it is given, its
// owner's (the image tool's, a library handle's): the EEPROM image being
// worked on (pc_Image, which the owner sets), the lists' RAM images, and
// the driver moving bytes in and out of the image, or of the EEPROM file
// while a commit writes.
std::vector<uint8_t> & m_model_image(const T_EepAccess & orc_Access);
// Binds the access's driver to its image, after the image was replaced.
void m_image_bind(T_EepAccess & ort_Access);
// One past the last byte of the last list: the smallest image.
uint32_t m_image_needed_size();

// Checksum state of one list in the model's image.
struct T_ListCrc
{
   uint16_t u16_Stored;
   uint16_t u16_Computed;
};
T_ListCrc m_list_crc(T_EepAccess & ort_Access, uint32_t ou32_List);
uint32_t m_list_first(uint32_t ou32_List);
uint32_t m_list_last(uint32_t ou32_List);
// Fills the list's RAM images from the model's image (whatever its
// checksum); true when its checksum matches.
bool m_list_load(T_EepAccess & ort_Access, uint32_t ou32_List);
// Stores the list's RAM images in the model's image with a computed checksum, or
// with the given stored checksum word when opq_Crc is not null.
void m_list_store(T_EepAccess & ort_Access, uint32_t ou32_List, const uint16_t * opu16_Crc);
// Starts the list's RAM images from the documented defaults.
void m_list_defaults(T_EepAccess & ort_Access, uint32_t ou32_List);

// What a list holds: valid data, a bad checksum, an erased chip's bytes
// (all 0xFF, or all 0x00 for the identity lists), or for TABLE_IDENT and
// SYSTEM a matching checksum over something else than this data set's
// identity or a product with a serial number.
enum class E_ListState : uint8_t
{
   eVALID,
   eDAMAGED,
   eERASED,
   eNOT_PRODUCTION,
};
E_ListState m_list_state(T_EepAccess & ort_Access, uint32_t ou32_List);
// The list decoded into its RAM images, and its state.
E_ListState m_list_load_state(T_EepAccess & ort_Access, uint32_t ou32_List);
// "ok", "BAD", "ERASED", "NOT PRODUCTION DATA".
const char * m_list_state_text(E_ListState oe_State);
// TABLE_IDENT and SYSTEM: the unit's identity.
bool m_is_identity_list(uint32_t ou32_List);
// SYSTEM in the model's image is a sealed write cut short: damaged, with its seal
// (the device type's first byte) open.
bool m_system_seal_open(T_EepAccess & ort_Access);
// The address of SYSTEM's seal.
uint32_t m_system_seal_address();

// Field values. The JSON value of a field as "show --json" writes it;
// m_field_text is its text form. m_field_set reads a JSON value into the
// RAM images: an empty string, or the reason it cannot be stored.
nlohmann::ordered_json m_field_json(T_EepAccess & ort_Access, const T_ImageField & orc_Field);
std::string m_field_text(T_EepAccess & ort_Access, const T_ImageField & orc_Field);
std::string m_field_set(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                        const nlohmann::ordered_json & orc_Value);
// A command-line value's text form for m_field_set, where it differs from
// the JSON form: the text show prints of a method or status (its code) and
// a text with show's \xNN escapes (the characters they stand for). Any
// other text comes back as it is.
nlohmann::ordered_json m_field_text_value(const T_ImageField & orc_Field, const std::string & orc_Text);
// The same for a value given as FIELD=VALUE, a unit's new data: BCD
// numbers of decimal digits only and dates that are real days.
std::string m_field_assign(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                           const nlohmann::ordered_json & orc_Value);

// Finds a field by NAME or LIST.FIELD; null when unknown. ou32_List
// restricts the search to one list when it is below the list count.
const T_ImageField * m_find_field(std::string_view oc_Name, uint32_t ou32_List);
// A list by its name: its number, or the list count when unknown.
uint32_t m_find_list(std::string_view oc_Name);

// Files: "-" is standard input for loading. These print the error line
// themselves and return false.
bool m_load_image(T_EepAccess & ort_Access, const std::string & orc_Path, bool oq_Lock);
// Reads the model's image from an open file; orc_Name names it in errors.
bool m_read_image(T_EepAccess & ort_Access, int osn_File, const std::string & orc_Name);
// False after reporting when the open file is not a regular file.
bool m_check_regular(T_EepAccess & ort_Access, int osn_File, const std::string & orc_Name);
// An input file opened for reading without blocking (a FIFO or a device
// never holds the open up) and checked to be a regular file; "-" is
// standard input as it is. The descriptor, or -1 after reporting.
int m_open_input(T_EepAccess & ort_Access, const std::string & orc_Path);
// Closes what m_open_input opened (standard input stays open).
void m_close_input(int osn_File);
// Takes the tool's instance lock (shared, or exclusive for a writer) on the
// file open as osn_File, whatever its path's length; a lock that cannot be
// taken is an error. False after reporting.
bool m_instance_lock_on(T_EepAccess & ort_Access, int osn_File, bool oq_Exclusive, const std::string & orc_Name);

// An image file that create, set or read replaces: the file its name leads
// to through symbolic links, it and its folder locked against other writers
// while it exists.
struct T_ImageTarget
{
   T_ImageTarget() = default;
   ~T_ImageTarget();
   T_ImageTarget(const T_ImageTarget &) = delete;
   T_ImageTarget & operator=(const T_ImageTarget &) = delete;

   std::string c_Name;  // as given, for messages
   std::string c_Path;  // the file itself
   int sn_File = -1;    // the existing file, locked; -1 for a new one
   int sn_Folder = -1;  // the folder it lies in, locked
};
// Opens the target for replacing. An existing file must be a regular one
// that no simulator serves and the caller may write; with oq_MustExist a
// missing file is an error. Standard output and the process's other
// descriptors are refused whatever name reaches them.
bool m_open_target(T_EepAccess & ort_Access, const std::string & orc_Name, bool oq_MustExist,
                   T_ImageTarget & orc_Target);
// False after reporting when a running simulator serves the target.
bool m_check_not_served(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target);
// Takes a reader's turn on the image open as osn_File at orc_Path: the
// instance lock on the image, or, when a simulator serves it, on the
// device's EEPROM file, where the device's writers take theirs. False
// after reporting.
bool m_lock_for_reading(T_EepAccess & ort_Access, int osn_File, const std::string & orc_Path);
// Writes the model's image to a new file beside the target and renames it over the
// target once complete, with the old file's owner, mode and extended
// attributes, or a new file's mode from the umask or the folder's default
// ACL.
bool m_save_image(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target);

// A JSON document from a file ("-" for standard input); prints one error
// line naming the byte position on malformed input, a key given twice in an
// object or nesting too deep, and one naming the file when it is too long.
bool m_read_json(T_EepAccess & ort_Access, const std::string & orc_Path, nlohmann::ordered_json & orc_Document);
// Its two steps: the file's whole text (with the same errors and limit),
// and the text parsed (orc_Name names it in the error line).
bool m_read_text(T_EepAccess & ort_Access, const std::string & orc_Path, std::string & orc_Text);
bool m_parse_json(T_EepAccess & ort_Access, const std::string & orc_Name, const std::string & orc_Text,
                  nlohmann::ordered_json & orc_Document);
// Empties a document from its leaves up, so that destroying it allocates
// nothing: the JSON library's own destruction of a non-empty object or
// array allocates, and would end the process where memory has run out.
void m_free_json(nlohmann::ordered_json & orc_Document) noexcept;

// Builds the model's image from a description (source names it in error lines); the
// size is ou32_Size (0 or a valid size) unless 0, else the description's,
// else the default. The description's size is checked in any case.
// False after reporting an error.
bool m_create_from_json(T_EepAccess & ort_Access, const std::string & orc_Source,
                        const nlohmann::ordered_json & orc_Document, uint32_t ou32_Size);

// On the model's image as it stands: the lists a description names keep their fields
// when their checksum is valid, else start from the defaults, then the
// fields it names are set; the lists it does not name stay as they are (its
// size is not looked at). Assignments change the named fields of the lists
// as they are. Both store the lists they change with a computed checksum,
// or a description's list with the checksum it gives; false after
// reporting an error.
bool m_apply_description(T_EepAccess & ort_Access, const std::string & orc_Source,
                         const nlohmann::ordered_json & orc_Document);
bool m_apply_assignments(T_EepAccess & ort_Access, const std::vector<std::string> & orc_Assignments);
// One FIELD=VALUE on the model's image; the field's list is loaded into its RAM
// images when it is first touched (oraq_Touched), whatever its checksum.
// False after reporting.
bool m_apply_assignment(T_EepAccess & ort_Access, const std::string & orc_Assignment,
                        bool (&oraq_Touched)[IV_LIST_COUNT]);

// The controller's EEPROM file as the tool's configuration names it
// (opcn_Conf, or the tools' configuration file when null); the lock
// file's path goes where the access layer keeps it. False after its
// message.
bool m_live_paths(T_EepAccess & ort_Access, std::string & orc_Path, const char * opcn_Conf = nullptr);
// The access layer's lines of this access as the model's error lines, and
// its list names as the model's (m_live_paths does this first, on the
// model's access).
void m_route_tool_messages(T_EepAccess & ort_Access);

// What a commit puts on the unit or an image file, as the library's
// staging calls gather it (zel_eep_image write and reseal through them): an
// image or a description (at most one), assignments in order, lists to
// reseal, and whether every list starts from the description and the
// defaults alone.
// The words a commit's messages use for what the caller can do: the image
// tool's options and commands, or the library's flags and functions.
struct T_Terms
{
   const char * pcn_Identity;   // allows an identity change
   const char * pcn_Fresh;      // the fresh start, naming it as a source
   const char * pcn_Show;       // shows a list's state
   const char * pcn_Reseal;     // reseals a list
   const char * pcn_StartOver;  // writes the unit fresh
};
extern const T_Terms gt_ToolTerms;
extern const T_Terms gt_LibraryTerms;
// A library handle of the image tool's: its messages in the tool's words,
// each line its own (a program's handle: the library's words, one line).
struct zel_eep;
void m_use_tool_words(zel_eep * opt_Handle);

struct T_Staged
{
   const T_Terms * pt_Terms = &gt_ToolTerms;
   bool q_HasImage = false;
   std::vector<uint8_t> c_Image;
   bool q_HasDescription = false;
   std::string c_DescriptionName;  // names it in error lines
   nlohmann::ordered_json c_Document;
   std::vector<std::string> c_Assignments;
   std::vector<uint32_t> c_Reseal;
   bool q_Fresh = false;
};
// One field a commit changes: LIST.FIELD (or LIST.crc when no field shows
// the change), its old and new text.
struct T_Change
{
   std::string c_Name;
   std::string c_Old;
   std::string c_New;
};
// The new content in the model's image from the staged source on the base; false
// after reporting. oq_Unit: the base is the unit's content, and a
// description's stored checksums are checked against it.
bool m_compose(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base,
               bool oq_Unit);
// The first list of the image whose checksum is bad, or the list count.
uint32_t m_first_damaged(T_EepAccess & ort_Access, const std::vector<uint8_t> & orc_Image);
// The fields the source changes keep their bounds (the number of images
// within the list's slots) in the content composed into the model's image on the
// base; a field the source leaves as the base holds it is not judged, so
// a unit with an out-of-bound value still takes other changes. False
// after reporting.
bool m_changes_in_bounds(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base);
// What a commit comes to, and how it is asked: the public interface's
// result codes and flags have these values (checked there), so that it
// passes them on as they are.
enum E_CommitResult : int
{
   eCOMMIT_OK = 0,
   eCOMMIT_INPUT = -1,
   eCOMMIT_IDENTITY = -2,
   eCOMMIT_BUSY = -3,
   eCOMMIT_CONFIG = -4,
   eCOMMIT_DEVICE = -5,
   eCOMMIT_PROTECTION = -6,
   eCOMMIT_VERIFY = -7,
   eCOMMIT_DAMAGED = -8
};
constexpr uint32_t gu32_CommitIdentity = 1U;  // the identity lists may change
constexpr uint32_t gu32_CommitDryRun = 2U;    // compose and report, write nothing

// Commits the staged source (gu32_Commit* flags) onto the controller's
// EEPROM at orc_Eeprom under the bound instance lock, or onto an image
// file as set replaces it: the number of lists written (or that would be),
// or a negative E_CommitResult after reporting. orc_Content is the content
// afterwards (as read, for a dry run), orc_Base the content it composed on
// (empty when nothing was read).
int m_commit_unit(T_EepAccess & ort_Access, const std::string & orc_Eeprom, const T_Staged & orc_Source,
                  uint32_t ou32_Flags, std::vector<T_Change> & orc_Changes, std::vector<uint8_t> & orc_Content,
                  std::vector<uint8_t> & orc_Base);
int m_commit_file(T_EepAccess & ort_Access, const std::string & orc_Path, const T_Staged & orc_Source,
                  uint32_t ou32_Flags, std::vector<T_Change> & orc_Changes, std::vector<uint8_t> & orc_Content,
                  std::vector<uint8_t> & orc_Base);

// The model's error lines go to the sink of the access it works through
// (t_ModelMessages), one whole line each without its end: "PLACE:
// MESSAGE", control characters shown as \xNN. The image tool prints them
// on standard error after its name; the library keeps them as the handle's
// message. Nothing is said until one is set.
// Hands "PLACE: MESSAGE" to the model access's sink.
void m_error(T_EepAccess & ort_Access, const std::string & orc_Place, const std::string & orc_Message);

#endif
