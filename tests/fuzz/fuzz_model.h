// The image model's access for a fuzz target, as zel_eep_image's main makes
// its own: one image and the lists' RAM images, the same for every input,
// with no message sink (nothing is said).
#ifndef ZEL_FUZZ_MODEL_H
#define ZEL_FUZZ_MODEL_H

#include <cstdint>
#include <vector>

#include "model.h"

inline T_EepAccess & fuzz_model_access()
{
   static std::vector<uint8_t> image;
   static T_EepAccess access;
   access.pc_Image = &image;
   m_image_bind(access);
   return access;
}

#endif
