// One account's forwarding and automatic-reply settings, kept in the
// account's home folder (with the .forward file that Postfix reads).
#ifndef LIBPOSTVANE_PERSONAL_H
#define LIBPOSTVANE_PERSONAL_H

#include <string>

class Personal {
public:
    // Reads the account's settings; see isValid.
    explicit Personal(const std::string &user);
    // True when the account exists, its name is one mail can use, it has a
    // home folder and its settings could be read.
    bool isValid() const;

    bool isEnabledForward() const;
    std::string getForwardAddr() const;
    bool isKeepCopy() const;
    bool isEnabledReply() const;
    std::string getReplySubject() const;
    std::string getReplyMessage() const;

    void setForward(bool on);
    void setForwardAddr(const std::string &addr);
    void setKeepCopy(bool on);
    void setReply(bool on);
    void setReplySubject(const std::string &subject);
    void setReplyMessage(const std::string &message);

    // Stores the settings in the home folder. 0, or -1 (nothing written)
    // for an unknown account, a missing home folder, forwarding on with an
    // invalid address, or a write failure.
    int save();

private:
    std::string user_;
    std::string home_;
    unsigned uid_ = 0, gid_ = 0;
    bool valid_ = false;
    bool forward_ = false, keepCopy_ = false, reply_ = false;
    std::string forwardAddr_, subject_, message_;
};

#endif
