/*
 * The text classes' process-wide settings as one value: Moji's normalization
 * mode, Moji::skip_set and MojiArray::stop_set. A gateway that hands the
 * process one request after another (CgiSource::Use) saves them before its
 * first request and puts them back as each request begins, so that what one
 * request set is not in force in the next.
 */
#ifndef FORMGATE_TEXT_SETTINGS_H
#define FORMGATE_TEXT_SETTINGS_H

#include <cstdint>

namespace formgate {

struct TextSettings {
    int32_t mode;
    const char* skip_set;
    const char* stop_set;
};

/* The settings in force. */
TextSettings CurrentTextSettings() noexcept;
/* Puts `settings` in force. */
void RestoreTextSettings(const TextSettings& settings) noexcept;

} // namespace formgate

#endif
