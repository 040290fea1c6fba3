// VOK_Host::printf: the module's one way to print on the host console.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "vok/VOK_Host.h"

void VOK_Host::printf(const char *format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so the second pass needs one of its own.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        va_end(args);
        return;
    }
    const size_t chars = static_cast<size_t>(needed) < PRINTF_MAX_CHARS ? static_cast<size_t>(needed)
                                                                         : static_cast<size_t>(PRINTF_MAX_CHARS);
    // One more for the terminating null: "hello" needs 5 characters and gets 6 bytes. Text longer
    // than PRINTF_MAX_CHARS is cut to that length.
    std::vector<char> text(chars + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    hostPrint(text.data());
}
