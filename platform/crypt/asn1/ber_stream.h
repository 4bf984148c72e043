// Reading BER where it lies: elements, definite or indefinite, and the children of a
// constructed one one after the other, without copying or decoding them, so that a
// large message cut into pieces by a streaming writer is read in place.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/errors.h"

#include <openssl/asn1.h>

#include <cstddef>
#include <functional>

namespace lz::crypt {

// One element as it lies in the bytes.
struct BerElement {
    const BYTE* start = nullptr;
    const BYTE* content = nullptr;
    const BYTE* end = nullptr; // the limit of the enclosing frame when indefinite
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    bool indefinite = false;

    bool Is(int wantedClass, int wantedTag, bool wantedConstructed) const
    {
        return tagClass == wantedClass && tag == wantedTag && constructed == wantedConstructed;
    }
    bool IsEndOfContents() const { return tagClass == V_ASN1_UNIVERSAL && tag == 0 && !constructed && content == end; }
};

// The element header at p; 0 or the reason it is not one.
DWORD ReadBerElement(const BYTE* p, const BYTE* limit, BerElement& element);

// The children of a constructed element, one after the other.
class BerFrame {
public:
    explicit BerFrame(const BerElement& element)
        : next_(element.content), limit_(element.end), indefinite_(element.indefinite)
    {}
    // The next child into element; false at the end (error 0) or on damage.
    bool Next(BerElement& element, DWORD& error)
    {
        error = 0;
        if (done_) return false;
        if (!indefinite_ && next_ == limit_) {
            done_ = true;
            return false;
        }
        if ((error = ReadBerElement(next_, limit_, element))) return false;
        if (indefinite_ && element.IsEndOfContents()) {
            next_ = element.end;
            done_ = true;
            return false;
        }
        return true;
    }
    // Moves past a child read by Next, or to where a decoder stopped.
    DWORD Skip(const BerElement& element, int depth)
    {
        const BYTE* after = End(element, depth);
        if (!after) return CRYPT_E_ASN1_CORRUPT;
        next_ = after;
        return 0;
    }
    void MoveTo(const BYTE* p) { next_ = p; }
    const BYTE* Position() const { return next_; }
    const BYTE* Limit() const { return limit_; }
    // Past the end of the frame's own bytes: for an indefinite frame, past its
    // end-of-contents.
    DWORD Finish(int depth)
    {
        BerElement child;
        DWORD error = 0;
        while (Next(child, error))
            if ((error = Skip(child, depth))) return error;
        return error;
    }
    const BYTE* After() const { return next_; }

    // Where an element ends, end-of-contents included.
    static const BYTE* End(const BerElement& element, int depth)
    {
        if (!element.indefinite) return element.end;
        if (depth <= 0) return nullptr;
        BerFrame inner(element);
        BerElement child;
        DWORD error = 0;
        while (inner.Next(child, error))
            if (inner.Skip(child, depth - 1)) return nullptr;
        return error ? nullptr : inner.After();
    }

private:
    const BYTE* next_;
    const BYTE* limit_;
    bool indefinite_;
    bool done_ = false;
};

// Feeds every piece of a string element (primitive, or in BER constructed of
// pieces, to depth levels) to consume; false on damage or when consume refuses.
bool WalkStringPieces(const BerElement& element, int depth,
                      const std::function<bool(const BYTE*, std::size_t)>& consume);

} // namespace lz::crypt
