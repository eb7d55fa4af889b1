/* Base class of a web page's back end: one object per CGI run, owning
 * the run's WebMan.
 *
 *   class MyHandler : public ServerFormHandler { ... };
 *   int main() { MyHandler h(nullptr); h.Process(); return 0; } */
#ifndef TAVO_CGI_SERVER_FORM_HANDLER_H
#define TAVO_CGI_SERVER_FORM_HANDLER_H

#include <memory>

#include "tavo/cgi/web_man.h"

namespace tavo::cgi {
/* The lock file behind ExLock and ShLock. */
inline constexpr const char *kHandlerLockFile = "/run/tavo/webhandler.lock";
}  // namespace tavo::cgi

class ServerFormHandler {
public:
    /* web: the request to serve; null serves the process's own request. */
    explicit ServerFormHandler(std::unique_ptr<WebMan> web);

    /* Authenticate, then HandleApplyAction for a JSON request and
     * HandleLoadAction otherwise. */
    virtual void Process();
    /* Both answer {"success": false}: a page overrides what it serves. */
    virtual void HandleLoadAction();
    virtual void HandleApplyAction();
    /* Releases a lock still held. */
    virtual ~ServerFormHandler();
    /* An exclusive or shared advisory lock on kHandlerLockFile, held until
     * the handler ends; false when it cannot be taken. */
    virtual bool ExLock();
    virtual bool ShLock();
    /* Admits administrators from the web desktop only. */
    virtual bool Authenticate();

    ServerFormHandler(const ServerFormHandler &) = delete;
    ServerFormHandler &operator=(const ServerFormHandler &) = delete;

protected:
    WebMan &Web() { return *web_; }
    const WebMan &Web() const { return *web_; }

private:
    bool Lock(int operation);

    std::unique_ptr<WebMan> web_;
    int lockFd_ = -1;
};

#endif
