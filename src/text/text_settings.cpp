/*
 * The text classes' process-wide settings as one value (text_settings.h).
 */
#include "text/text_settings.h"

#include "formgate_text.h"

namespace formgate {

TextSettings CurrentTextSettings() noexcept
{
    return {Moji::Mode(), Moji::skip_set, MojiArray::stop_set};
}

void RestoreTextSettings(const TextSettings& settings) noexcept
{
    Moji::SetMode(settings.mode);
    Moji::skip_set = settings.skip_set;
    MojiArray::stop_set = settings.stop_set;
}

} // namespace formgate
