/*
 * A CGI program in C (C99, compiled with -pedantic-errors) that uses the
 * library through formgate_c.h alone and writes what it reads: the fields by
 * position and by name with each value in UTF-8 too, the CGI variables of
 * the library's table, the uploads and the cookies. The tests run it on
 * recorded requests, as a web server would, and compare its answer with a
 * recorded one.
 *
 * Every byte outside printable ASCII is written as \xHH, so the answer is
 * the same on every system whatever its line ends.
 */
#include <stdio.h>
#include <string.h>

#include "formgate_c.h"

static void put_bytes(const char* p, size_t n)
{
    size_t i;
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            putchar(c);
        else
            printf("\\x%02X", c);
    }
}

static void put_text(const char* label, const char* text)
{
    printf("%s: ", label);
    if (text)
        put_bytes(text, strlen(text));
    else
        fputs("(null)", stdout);
    putchar('\n');
}

/* A Shift-JIS value in UTF-8, as the browsers' mapping reads it. */
static void put_utf8(const char* text)
{
    char out[3 * 512];
    size_t n = strlen(text), written = 0, replaced = 0;
    if (n > 512)
        n = 512;
    if (fg_to_utf8(text, n, out, sizeof out, FG_MAP_WHATWG, NULL, &written, &replaced) != FG_OK) {
        puts("  utf-8: conversion refused");
        return;
    }
    fputs("  utf-8: ", stdout);
    put_bytes(out, written);
    printf(" (%lu replaced)\n", (unsigned long)replaced);
}

int main(void)
{
    static const char* const names[] = {"name", "x", "t", "empty", "comment", "missing"};
    fg_request* request = NULL;
    int result = fg_request_read(&request);
    int i, count;
    const char* version = fg_version();

    if (result != FG_OK) {
        printf("reading the request failed: %d\n", result);
        return 1;
    }
    fwrite(version, 1, strcspn(version, "\n") + 1, stdout);
    printf("gotdata: %d\n", fg_gotdata(request));

    count = fg_field_count(request);
    printf("fields: %d\n", count);
    for (i = 0; i < count; ++i) {
        char label[32];
        sprintf(label, "field %d", i);
        put_text(label, fg_field(request, i));
        put_text("  value", fg_value_at(request, i));
        put_utf8(fg_value_at(request, i));
    }
    for (i = 0; i < (int)(sizeof names / sizeof names[0]); ++i) {
        char label[32];
        sprintf(label, "value of %s", names[i]);
        put_text(label, fg_value(request, names[i]));
    }

    for (i = 0; *fg_env_name(i) != '\0'; ++i)
        put_text(fg_env_name(i), fg_getenv_number(i));
    put_text("HTTP_USER_AGENT", fg_getenv("HTTP_USER_AGENT"));
    printf("content length: %d\n", fg_content_length());

    printf("upload status: %d\n", fg_upload_status());
    printf("uploads: %d\n", fg_upload_count());
    for (i = 0; i < fg_upload_count(); ++i) {
        printf("upload %d (found by name as %d)\n", i, fg_upload_find(fg_upload_name(i)));
        put_text("  name", fg_upload_name(i));
        put_text("  filename", fg_upload_filename(i));
        put_text("  sent filename", fg_upload_sent_filename(i));
        put_text("  type", fg_upload_type(i));
        printf("  size: %ld\n  bytes: ", (long)fg_upload_size(i));
        put_bytes(fg_upload_data(i), (size_t)fg_upload_size(i));
        putchar('\n');
    }
    put_text("cookie formgate", fg_cookie("formgate"));
    put_text("cookie session", fg_cookie("session"));

    fg_request_free(request);
    return 0;
}
