/*
 * Writes why a file does not decode as a C string in a caller's buffer, through Text, which cuts
 * what does not fit but still counts it, so every function returns the whole reason's length as
 * snprintf does.
 */
#include "format/reasons.h"

#include "format/qg3.h"

namespace {

// A C string built in the caller's buffer. What does not fit is counted but
// not written, so that the length returned is the whole text's.
class Text {
public:
    Text(char* at, std::size_t capacity) : at_(at), capacity_(capacity) {}

    Text& operator<<(const char* words)
    {
        while (*words != '\0') {
            Put(*words++);
        }
        return *this;
    }

    Text& operator<<(std::uint64_t n)
    {
        // Twenty digits hold the largest 64-bit value; they are gathered lowest first and put out
        // in reverse, and the do loop makes 0 print as "0".
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0) {
            Put(digits[--count]);
        }
        return *this;
    }

    // "1 byte", "2 bytes".
    Text& Count(std::uint64_t n, const char* what)
    {
        // A count of 0 also reads "bytes".
        return *this << n << " " << what << (n == 1 ? "" : "s");
    }

    std::size_t Finish()
    {
        if (capacity_ > 0) {
            // With capacity 4 and text "abcdef", "abc" and a zero at index 3 are stored and 6 is
            // returned; capacity 0 stores nothing.
            at_[length_ < capacity_ ? length_ : capacity_ - 1] = '\0';
        }
        return length_;
    }

private:
    void Put(char c)
    {
        // One byte is always kept back for the zero.
        if (length_ + 1 < capacity_) {
            at_[length_] = c;
        }
        ++length_;
    }

    char* at_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

} // namespace

std::size_t NotQg3Reason(char* text, std::size_t capacity, const unsigned char* head,
                         std::size_t got)
{
    Text out(text, capacity);
    const HeaderVerdict verdict = JudgeHeader(head, got);
    if (verdict == HeaderVerdict::Qg3) {
        // A header that passes gives the empty string and 0.
        return out.Finish();
    }
    out << "not a QG3 picture: ";
    if (verdict == HeaderVerdict::TooShort) {
        // Five bytes read "not a QG3 picture: 5 bytes, shorter than the 16-byte header".
        out.Count(got, "byte") << ", ";
    }
    out << HeaderVerdictText(verdict);
    // Only a header of 16 bytes has a version or a depth to quote.
    if (verdict == HeaderVerdict::WrongVersion) {
        out << " (it is " << std::uint64_t{ParseFileHeader(head).version} << ")";
    } else if (verdict == HeaderVerdict::WrongDepth) {
        out << " (they are " << std::uint64_t{ParseFileHeader(head).bitCount} << ")";
    }
    return out.Finish();
}

std::size_t TooLargeReason(char* text, std::size_t capacity, std::uint32_t width,
                           std::uint32_t height)
{
    Text out(text, capacity);
    out << "too large to decode: " << std::uint64_t{width} << " x " << std::uint64_t{height}
        << " pixels need more than 4 GiB";
    return out.Finish();
}

std::size_t CutShortReason(char* text, std::size_t capacity, std::uint64_t missing)
{
    Text out(text, capacity);
    out << "pixel data ends early: ";
    out.Count(missing, "byte") << " missing";
    return out.Finish();
}
