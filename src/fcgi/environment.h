/*
 * The process environment during a FastCGI request: the request's
 * parameters first, then the process's own variables that the request does
 * not name, so that std::getenv, environ and child processes see the request
 * as a CGI program would, and the program's own settings (TZ, LANG, ...)
 * stay in force. Changes made during the request (setenv, putenv, unsetenv)
 * last until the request ends; then the process has exactly the variables it
 * had when the request began.
 *
 * The C library may replace the array that environ points to whenever a
 * variable is added, and may free or reallocate the one it made itself last.
 * So no array is ever handed back that the C library could have touched:
 * both the request's array and the one given back afterwards are this
 * object's own, and only the variables' texts, which the C library never
 * frees, are carried from one to the other.
 */
#ifndef FORMGATE_FCGI_ENVIRONMENT_H
#define FORMGATE_FCGI_ENVIRONMENT_H

#include <cstddef>
#include <vector>

namespace formgate_fcgi {

class RequestEnvironment {
public:
    /* Makes environ the request's: `params` ("NAME=VALUE" texts, `count` of
     * them, which must stay valid until Leave) before the process's own. */
    void Enter(char* const* params, std::size_t count);
    /* Makes environ the process's own again, as it was at Enter. */
    void Leave();
    bool inside() const { return inside_; }

private:
    std::vector<char*> own_;     /* the process's variables at Enter */
    std::vector<char*> scratch_; /* the next copy of them */
    std::vector<char*> during_;  /* the request's array */
    std::vector<char*> after_;   /* the array given back at Leave */
    std::vector<std::size_t> names_;
    bool inside_ = false;
};

} // namespace formgate_fcgi

#endif
