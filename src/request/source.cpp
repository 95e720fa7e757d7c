/*
 * The request source: putting one in force, which begins a new request, and
 * forgetting what the request before left in the library's shared storage.
 */
#include <cstring>

#include "formgate_source.h"
#include "request/platform.h"
#include "request/request.h"
#include "text/text_settings.h"

namespace {

/* The text settings the process had when the first source was put in force:
 * every request after begins with them, and the process has them again when
 * it goes back to its own environment. */
bool text_saved = false;
formgate::TextSettings text_settings = {};

} // namespace

/* The shared storage back as at load, then the new source in force. The
 * environment buffer is cleared whole, its last byte included, which every
 * lookup leaves zero anyway; the uploads go with the body that holds them,
 * and the request's status, cookies and body fields go too. */
void CgiSource::Use(const CgiSource* source)
{
    if (!text_saved && source && !formgate::Source()) {
        text_settings = formgate::CurrentTextSettings();
        text_saved = true;
    }
    if (text_saved)
        formgate::RestoreTextSettings(text_settings);
    std::memset(CgiBase::buf, 0, sizeof CgiBase::buf);
    CgiBase::val = "";
    formgate::BeginRequest();
    formgate::SetSource(source);
}

const CgiSource* CgiSource::Current() { return formgate::Source(); }
