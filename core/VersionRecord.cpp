// The version record that ReadFileVersion finds in the executable. Compiled into each program.
#include <cstdint>

namespace {
struct Embedded {
    char marker[20];
    uint32_t words[11];
};
}  // namespace

extern "C" __attribute__((used, aligned(4))) const Embedded tvd_file_version_record = {
    {'T', 'V', 'D', '-', 'F', 'I', 'L', 'E', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N', '\0', '#', '#', '\0'},
    {0xFEEF04BDu, 0x00010000u, (uint32_t(TVD_VERSION_MAJOR) << 16) | uint32_t(TVD_VERSION_MINOR),
     (uint32_t(TVD_VERSION_RELEASE) << 16) | uint32_t(TVD_VERSION_BUILD),
     (uint32_t(TVD_VERSION_MAJOR) << 16) | uint32_t(TVD_VERSION_MINOR),
     (uint32_t(TVD_VERSION_RELEASE) << 16) | uint32_t(TVD_VERSION_BUILD), 0x3Fu, 0u, 0x40004u, 1u, 0u}};
