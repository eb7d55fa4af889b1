// The one-block share record and its packed form in the cache.
#include <cstdlib>
#include <cstring>

#include "accounts/internal/share_db.h"

namespace tavo::accounts {

namespace {

// nDataType of a packed share.
constexpr int32_t kShareDataType = 1;

// The six texts of a share, always in this order (name, comment, path, deny, rw, ro), so the
// pointers, offsets and copies of the three functions line up by index.
struct Texts {
    const char *rgsz[6];
};

Texts TextsOf(const TAVOSHARE &s)
{
    return {{s.szName, s.szComment, s.szPath, s.szDeny, s.szRW, s.szRO}};
}

// A null text counts as empty.
size_t TextLength(const char *sz)
{
    return sz ? std::strlen(sz) : 0;
}

}  // namespace

// One malloc block: the TAVOSHARE fields, then each non-empty text with its NUL, then a single
// closing NUL that every empty or null text points at, so one free releases everything. With name
// "pub", path "/a" and the rest empty, cbNeed = sizeof(TAVOSHARE) + 1 + 4 + 3.
SharePtr NewShareBlock(const TAVOSHARE &fields)
{
    const Texts texts = TextsOf(fields);
    size_t cbNeed = sizeof(TAVOSHARE) + 1;  // the shared empty text at the end
    for (const char *sz : texts.rgsz)
        cbNeed += TextLength(sz) ? TextLength(sz) + 1 : 0;
    SharePtr share(static_cast<PTAVOSHARE>(std::malloc(cbNeed)));
    if (!share) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *pBlock = reinterpret_cast<char *>(share.get());
    char *pEnd = pBlock + cbNeed - 1;
    char *pNext = pBlock + sizeof(TAVOSHARE);
    *pEnd = '\0';
    char *rgpText[6];
    for (size_t i = 0; i < 6; ++i) {
        size_t cb = TextLength(texts.rgsz[i]);
        if (cb == 0) {
            // An empty text points at the closing NUL, so no text pointer of the block is null.
            rgpText[i] = pEnd;
            continue;
        }
        std::memcpy(pNext, texts.rgsz[i], cb + 1);
        rgpText[i] = pNext;
        pNext += cb + 1;
    }
    share->szName = rgpText[0];
    share->szComment = rgpText[1];
    share->szPath = rgpText[2];
    share->szDeny = rgpText[3];
    share->szRW = rgpText[4];
    share->szRO = rgpText[5];
    share->fType = fields.fType;
    share->fBrowseable = fields.fBrowseable;
    share->fFTPPrivilege = fields.fFTPPrivilege;
    share->status = fields.status;
    // Both sizes record the whole block, fields included.
    share->nAlloc = cbNeed;
    share->nUsed = cbNeed;
    share->lenEncKey = fields.lenEncKey;
    return share;
}

// Record layout: the TAVOPACKEDSHARE head, then all six texts, each with its NUL even when empty,
// at offsets from the start of the record. With only the name "pub", the offsets are sizeof(head),
// then +4, +5, +6, +7 and +8.
std::string PackShare(const TAVOSHARE &share)
{
    const Texts texts = TextsOf(share);
    std::string record(sizeof(TAVOPACKEDSHARE), '\0');
    uint32_t rgOff[6];
    for (size_t i = 0; i < 6; ++i) {
        // The offset is taken before appending, so it points at the text's first byte, or at its
        // NUL when the text is empty.
        rgOff[i] = static_cast<uint32_t>(record.size());
        if (texts.rgsz[i])
            record += texts.rgsz[i];
        record += '\0';
    }
    TAVOPACKEDSHARE head{};
    head.nDataType = kShareDataType;
    head.offszName = rgOff[0];
    head.offszComment = rgOff[1];
    head.offszPath = rgOff[2];
    head.offszDeny = rgOff[3];
    head.offszRW = rgOff[4];
    head.offszRO = rgOff[5];
    head.fType = share.fType;
    head.fBrowseable = share.fBrowseable;
    head.fFTPPrivilege = share.fFTPPrivilege;
    head.status = share.status;
    // UnpackShare refuses a record whose nUsed differs from its length, so both sizes are the full
    // record.
    head.nAlloc = static_cast<uint32_t>(record.size());
    head.nUsed = head.nAlloc;
    head.lenEncKey = share.lenEncKey;
    // The head can be filled in only once the texts have been appended and the offsets are known,
    // so it is copied last over the zeroed placeholder.
    std::memcpy(record.data(), &head, sizeof(head));
    return record;
}

SharePtr UnpackShare(const void *pRecord, size_t cbRecord)
{
    TAVOPACKEDSHARE head;
    // Too short even for the head.
    if (cbRecord < sizeof(head)) {
        TAVO_SETERR(ERR_FORMAT_ERROR);
        return nullptr;
    }
    // Copied out because the record's bytes need not be aligned for the head.
    std::memcpy(&head, pRecord, sizeof(head));
    const char *pBytes = static_cast<const char *>(pRecord);
    const uint32_t rgOff[6] = {head.offszName, head.offszComment, head.offszPath,
                               head.offszDeny, head.offszRW,      head.offszRO};
    const char *rgsz[6];
    // Each pass checks the data type, nUsed and one offset. memchr makes sure the text ends inside
    // the record, so the strlen in NewShareBlock cannot read past it.
    for (size_t i = 0; i < 6; ++i) {
        // Every text lies after the fields and ends inside the record.
        if (head.nDataType != kShareDataType || head.nUsed != cbRecord || rgOff[i] < sizeof(head) ||
            rgOff[i] >= cbRecord || !std::memchr(pBytes + rgOff[i], '\0', cbRecord - rgOff[i])) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return nullptr;
        }
        rgsz[i] = pBytes + rgOff[i];
    }
    TAVOSHARE fields{};
    fields.szName = const_cast<char *>(rgsz[0]);
    fields.szComment = const_cast<char *>(rgsz[1]);
    fields.szPath = const_cast<char *>(rgsz[2]);
    fields.szDeny = const_cast<char *>(rgsz[3]);
    fields.szRW = const_cast<char *>(rgsz[4]);
    fields.szRO = const_cast<char *>(rgsz[5]);
    fields.fType = head.fType;
    fields.fBrowseable = head.fBrowseable;
    fields.fFTPPrivilege = head.fFTPPrivilege;
    fields.status = head.status;
    fields.lenEncKey = head.lenEncKey;
    // The texts are copied into a new block, so the share does not depend on the record's buffer,
    // which the caller keeps and frees.
    return NewShareBlock(fields);
}

// The key includes the NUL, so "pub" is stored under 4 bytes.
std::string ShareKey(std::string_view name)
{
    std::string key(name);
    key += '\0';
    return key;
}

}  // namespace tavo::accounts

// A block from NewShareBlock is a single allocation, so one free releases the fields and the texts
// together.
extern "C" void TAVOShareFree(PTAVOSHARE pShare)
{
    std::free(pShare);
}
