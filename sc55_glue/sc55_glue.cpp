// The plain functions: the module's own calls behind the handle, the message-buffer rule, and
// this build's creation, which has no emulator kit to create a module with.
#include "sc55_glue/sc55_glue.h"

#include <cstring>

namespace game {

void sc55_write_error(char* err_buf, size_t err_len, const char* text) noexcept
{
    if (err_len == 0 || !err_buf)
        return;
    if (!text || !*text) {
        err_buf[0] = 0;
        return;
    }
    std::memset(err_buf, 0, err_len);
    std::memcpy(err_buf, text, strnlen(text, err_len - 1));
}

Sc55Handle* sc55_create(const char*, char* err_buf, size_t err_len) noexcept
{
    sc55_write_error(err_buf, err_len, SC55_NOT_AVAILABLE);
    return nullptr;
}

void sc55_destroy(Sc55Handle* handle) noexcept { delete handle; }

void sc55_post_midi(Sc55Handle* handle, const uint8_t* bytes, size_t length) noexcept
{
    handle->post_midi(bytes, length);
}

bool sc55_render(Sc55Handle* handle, float* out, size_t frame_count, double host_rate) noexcept
{
    return handle->render(out, frame_count, host_rate);
}

} // namespace game
