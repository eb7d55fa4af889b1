/*
 * Serves one settings page: it admits only administrators, then answers a JSON object request as
 * an apply action and any other request as a load action. Both actions currently reply {"success":
 * false}. Lock takes a shared or exclusive flock on one lock file, opening it on first use and
 * holding it until the destructor closes it.
 */
#include "tavo/cgi/server_form_handler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tavo/log.h"

// A null WebMan falls back to the process's own request.
ServerFormHandler::ServerFormHandler(std::unique_ptr<WebMan> web)
    : web_(web ? std::move(web) : std::make_unique<WebMan>())
{
}

ServerFormHandler::~ServerFormHandler()
{
    if (lockFd_ >= 0)
        close(lockFd_);
}

void ServerFormHandler::Process()
{
    // A refused request has already been answered by IsAuthorized, so nothing more is written.
    if (!Authenticate())
        return;
    if (Web().In().isObject())
        HandleApplyAction();
    else
        HandleLoadAction();
}

void ServerFormHandler::HandleLoadAction()
{
    Json::Value answer(Json::objectValue);
    answer["success"] = false;
    Web().WriteBody(answer);
}

void ServerFormHandler::HandleApplyAction()
{
    HandleLoadAction();
}

bool ServerFormHandler::Authenticate()
{
    return Web().IsAuthorized(nullptr, CGI_USER_ADMIN, CGI_POS_DESKTOP);
}

bool ServerFormHandler::ExLock()
{
    return Lock(LOCK_EX);
}

bool ServerFormHandler::ShLock()
{
    return Lock(LOCK_SH);
}

bool ServerFormHandler::Lock(int operation)
{
    if (lockFd_ < 0) {
        // Opened once and kept open across calls, because closing the descriptor would drop the
        // lock.
        lockFd_ = open(tavo::cgi::kHandlerLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            TAVO_LOGERR("open(%s) failed. errno=%d/%m", tavo::cgi::kHandlerLockFile, errno);
            return false;
        }
    }
    // A wait interrupted by a signal is retried; any other failure is reported as false.
    while (flock(lockFd_, operation) != 0) {
        if (errno != EINTR) {
            TAVO_LOGERR("flock(%s) failed. errno=%d/%m", tavo::cgi::kHandlerLockFile, errno);
            return false;
        }
    }
    return true;
}
