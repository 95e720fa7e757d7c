/*
 * The module: the library-wide empty text, the version banner and the
 * object's end. The DLL's entry routine is the platform layer's
 * (platform_dll.cpp).
 */
#include "formgate.h"
#include "request/nodata.h"
#include "request/version.h"

namespace formgate {

char nodata[1] = "";

} // namespace formgate

namespace {

/* Writable for the reason nodata is; the library never writes it. */
char version_text[] = "Formgate for Win32 Ver. " FORMGATE_VERSION "\n"
                      "A library for CGI programs: form fields and the CGI environment.\n"
                      "Handles Shift-JIS (code page 932) byte text.\n";

} // namespace

char* CgiInterface::Version() { return version_text; }

/* The field slots release their buffers as the CgiBase part ends. */
CgiInterface::~CgiInterface() = default;
