/*
 * The request's lifetime: beginning one, and the fields of the body that
 * the first constructor of a request read.
 */
#include "request/request.h"

#include "multipart/upload_intake.h"
#include "request/cookie_store.h"
#include "request/query_store.h"
#include "request/status.h"

namespace {

/* The fields the first constructor of the request read from its body. The
 * constructor is constexpr, so the store is empty before any code of the
 * program runs, even a CgiInterface of static storage; its slots' buffers
 * are released at unload. */
struct KeptBody {
    bool read = false;
    int gotdata = 0;
    KString fields[CgiBase::FIELD_COUNT];
};

KeptBody kept;

} // namespace

namespace formgate {

void BeginRequest()
{
    for (KString& field : kept.fields)
        field = "";
    kept.read = false;
    kept.gotdata = 0;
    ForgetUploads();
    ClearFaults();
    ForgetCookies();
    ForgetQuery();
}

bool BodyRead() noexcept { return kept.read; }

/* An empty slot keeps no buffer; assigning the empty text releases one. */
void KeepBody(const KString* slots, int gotdata)
{
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        if (slots[i].str)
            kept.fields[i] = slots[i];
        else
            kept.fields[i] = "";
    }
    kept.gotdata = gotdata;
    kept.read = true;
}

int TakeKeptBody(KString* slots)
{
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        if (kept.fields[i].str)
            slots[i] = kept.fields[i];
    }
    return kept.gotdata;
}

} // namespace formgate
