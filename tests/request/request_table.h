/*
 * A table row of one CGI request and what must come of it, and the check
 * that runs it in the test process: the intake and hostile-request tables
 * share both, and the multipart tables theirs.
 */
#ifndef FORMGATE_TESTS_REQUEST_TABLE_H
#define FORMGATE_TESTS_REQUEST_TABLE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_upload.h"

namespace testing_cgi {

/* A lookup and its result: by name when `name` is set, else by position. */
struct Lookup {
    Opt name;
    int index;
    std::string value; /* "" for nodata */
};

/* A request's environment and body, the fields that must come out (as
 * Fields gives them), gotdata, and lookups with their results. */
struct RequestRow {
    const char* what;
    Opt method;
    Opt query;
    Opt length;
    std::string body;
    std::vector<std::string> fields;
    int gotdata;
    std::vector<Lookup> lookups = {};
};

/* Runs the request through a CgiInterface and checks everything the row
 * names, and that the method lookup left the method in buf. */
inline void CheckRequest(const RequestRow& row)
{
    SCOPED_TRACE(row.what);
    CgiRequest request;
    request.Env("REQUEST_METHOD", row.method)
        .Env("QUERY_STRING", row.query)
        .Env("CONTENT_LENGTH", row.length)
        .Stdin(row.body);
    CgiBase::buf[0] = '\0';
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), row.fields);
    EXPECT_EQ(cgi.gotdata, row.gotdata);
    EXPECT_EQ(std::string(CgiBase::buf), row.method.value_or(""));
    for (const Lookup& l : row.lookups) {
        SCOPED_TRACE(l.name ? "name " + *l.name : "position " + std::to_string(l.index));
        EXPECT_EQ(std::string(l.name ? cgi.Property(l.name->c_str()) : cgi.Property(l.index)),
                  l.value);
    }
}

/* A POST with its CONTENT_TYPE (a multipart body, or another that must be
 * read as before) and what must come of it: the fields, gotdata, how reading
 * the multipart body ended, and the sizes of the uploads kept, in order. */
struct UploadRow {
    const char* what;
    Opt method;
    Opt content_type;
    Opt length;
    std::string body;
    std::vector<std::string> fields;
    int gotdata;
    CgiUpload::Status status;
    std::vector<int32_t> upload_sizes;
};

/* Runs the request through a CgiInterface, with a QUERY_STRING beside the
 * body so that a row shows which of the two was read, and checks everything
 * the row names. */
inline void CheckUploads(const UploadRow& row)
{
    SCOPED_TRACE(row.what);
    CgiRequest request;
    request.Env("REQUEST_METHOD", row.method)
        .Env("QUERY_STRING", "q=from+the+query")
        .Env("CONTENT_TYPE", row.content_type)
        .Env("CONTENT_LENGTH", row.length)
        .Stdin(row.body);
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), row.fields);
    EXPECT_EQ(cgi.gotdata, row.gotdata);
    EXPECT_EQ(CgiUpload::Outcome(), row.status);
    std::vector<int32_t> sizes;
    for (int i = 0; i < CgiUpload::Count(); ++i)
        sizes.push_back(CgiUpload::Get(i).size);
    EXPECT_EQ(sizes, row.upload_sizes);
    EXPECT_EQ(std::string(CgiBase::buf), row.method.value_or(""));
}

} // namespace testing_cgi

#endif
