/*
 * A FastCGI responder (or a CGI program, started as one) that saves the
 * upload of the field "file" into a folder under its safe name, and answers
 * with what came of it: the multipart status, the Save() status, the name
 * and the length. Bodies of several GiB are taken: the upload goes to a
 * temporary file in the same folder, so that Save() links it there.
 *
 *   save_upload FOLDER [SOCKET]
 */
#include <cstdio>
#include <cstdlib>

#include <formgate.h>
#include <formgate_fcgi.h>
#include <formgate_upload.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: save_upload FOLDER [SOCKET]\n");
        return 2;
    }
    const char* folder = argv[1];
    CgiUpload::SetBodyLimit64(int64_t{16} << 30);
    CgiUpload::SetSpoolFolder(folder);
    if (argc > 2 && !FcgiRequest::Listen(argv[2]))
        return 1;
    while (FcgiRequest::Accept()) {
        CgiInterface cgi;
        const CgiUpload& u = CgiUpload::Get("file");
        const CgiUpload::SaveStatus saved =
            u.Length() > 0 ? u.Save(folder, u.SafeName(), true) : CgiUpload::SAVE_FAILED;
        std::FILE* out = FcgiRequest::Out();
        std::fprintf(out,
                     "Content-Type: text/plain\r\n\r\n"
                     "outcome %d\nsaved %d\nname %s\nlength %lld\nspooled %d\n",
                     static_cast<int>(CgiUpload::Outcome()), static_cast<int>(saved), u.SafeName(),
                     static_cast<long long>(u.Length()), u.Spooled() ? 1 : 0);
    }
    return 0;
}
