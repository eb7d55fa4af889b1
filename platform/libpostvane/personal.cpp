// Per-account forwarding and auto-reply settings in the account's home
// folder (from the user database): the settings file, and the .forward
// file Postfix's local delivery reads. Both are written through a
// temporary file and a rename, owned by the account.
#include "libpostvane/personal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "internal/key_file.h"
#include "internal/package_files.h"
#include "internal/value_check.h"
#include "tavo/log.h"
#include "tavo/user.h"

namespace {

constexpr const char *kSettingsFile = "/.postvane";
constexpr const char *kForwardFile = "/.forward";

bool IsOneLine(const std::string &text)
{
    return pvlib::IsStoredText(text) && text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

Personal::Personal(const std::string &user) : user_(user)
{
    try {
        if (!pvlib::IsAccountName(user)) {
            TAVO_LOGERR("Invalid account name");
            return;
        }
        // The home folder as the user database has it, the folder the mail
        // server delivers from; only local accounts have one here.
        PTAVOUSER pUser = nullptr;
        std::unique_ptr<TAVOUSER, void (*)(PTAVOUSER)> record(nullptr, TAVOUserFree);
        if (TAVOUserGet(user.c_str(), &pUser) == 0)
            record.reset(pUser);
        // The stored name (letter case may differ) names the account in
        // .forward: it must be one mail can use too.
        if (!record || record->authType != AUTH_LOCAL || !pvlib::IsAccountName(record->szName)) {
            TAVO_LOGERR("No local account %s", user.c_str());
            return;
        }
        user_ = record->szName;
        home_ = record->pw_dir;
        uid_ = static_cast<unsigned>(record->pw_uid);
        gid_ = static_cast<unsigned>(record->pw_gid);
        struct stat st {};
        if (home_.empty() || home_.front() != '/' || stat(home_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            TAVO_LOGERR("No home folder of %s", user.c_str());
            return;
        }
        std::string text;
        bool ignored = false;
        if (!pvlib::ReadAccountFile(home_ + kSettingsFile, uid_, text, ignored))
            return;
        pvlib::KeyFile kf = pvlib::KeyFile::Parse(text);
        forward_ = kf.GetBool("forward");
        forwardAddr_ = kf.Get("forward_addr");
        keepCopy_ = kf.GetBool("keep_copy");
        reply_ = kf.GetBool("reply");
        subject_ = kf.Get("subject");
        message_ = kf.Get("message");
        valid_ = true;
    } catch (const std::bad_alloc &) {
        valid_ = false;
    }
}

bool Personal::isValid() const { return valid_; }
bool Personal::isEnabledForward() const { return forward_; }
std::string Personal::getForwardAddr() const { return forwardAddr_; }
bool Personal::isKeepCopy() const { return keepCopy_; }
bool Personal::isEnabledReply() const { return reply_; }
std::string Personal::getReplySubject() const { return subject_; }
std::string Personal::getReplyMessage() const { return message_; }

void Personal::setForward(bool on) { forward_ = on; }
void Personal::setForwardAddr(const std::string &addr) { forwardAddr_ = addr; }
void Personal::setKeepCopy(bool on) { keepCopy_ = on; }
void Personal::setReply(bool on) { reply_ = on; }
void Personal::setReplySubject(const std::string &subject) { subject_ = subject; }
void Personal::setReplyMessage(const std::string &message) { message_ = message; }

int Personal::save()
try {
    if (!valid_) {
        TAVO_LOGERR("Personal settings of an invalid account");
        return -1;
    }
    // The address goes into .forward: nothing but a plain address may.
    if ((!forwardAddr_.empty() || forward_) && !pvlib::IsMailAddress(forwardAddr_)) {
        TAVO_LOGERR("Invalid forwarding address");
        return -1;
    }
    // The subject becomes a header line of the replies.
    if (!IsOneLine(subject_) || !pvlib::IsStoredText(message_)) {
        TAVO_LOGERR("Invalid auto-reply text");
        return -1;
    }
    pvlib::KeyFile kf;
    kf.AddBool("forward", forward_);
    kf.Add("forward_addr", forwardAddr_);
    kf.AddBool("keep_copy", keepCopy_);
    kf.AddBool("reply", reply_);
    kf.Add("subject", subject_);
    kf.Add("message", message_);
    pvlib::FileBatch::Owner owner{static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)};
    pvlib::FileBatch batch;
    if (!batch.Stage(home_ + kSettingsFile, kf.Text(), pvlib::FileBatch::Mode::Secret, &owner))
        return -1;
    std::string forwardPath = home_ + kForwardFile;
    if (forward_) {
        // "\user" keeps a copy in the account's own mailbox.
        std::string line = (keepCopy_ ? "\\" + user_ + ", " : std::string()) + forwardAddr_ + "\n";
        if (!batch.Stage(forwardPath, line, pvlib::FileBatch::Mode::Keep, &owner))
            return -1;
    }
    if (!batch.Commit())
        return -1;
    if (!forward_ && unlink(forwardPath.c_str()) != 0 && errno != ENOENT) {
        TAVO_LOGERR("Cannot remove %s errno=%d/%m", forwardPath.c_str(), errno);
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return -1;
}
