/*
 * The module: the library-wide empty text, the version banner, the object's
 * end, and on Windows the DLL entry routine.
 */
#include "formgate.h"
#include "request/nodata.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace formgate {

const char nodata[1] = "";

} // namespace formgate

namespace {

const char version_text[] = "Formgate for Win32 Ver. 1.16\n"
                            "A library for CGI programs: form fields and the CGI environment.\n"
                            "Handles Shift-JIS (code page 932) byte text.\n";

} // namespace

const char* CgiInterface::Version() { return version_text; }

/* The field slots release their buffers as the CgiBase part ends. */
CgiInterface::~CgiInterface() = default;

#ifdef _WIN32
/* The host calls this at process and thread attach and detach. The library's
 * static storage needs no work at any of them, so each reports success. */
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
