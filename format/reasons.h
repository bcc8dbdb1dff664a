// Why a QG3 file does not decode, in the one wording every program of ours
// gives: qg3 prints it after the file's name, and the C interface hands it to
// the browser package and to loaders in other languages. Each text is written
// into the caller's buffer like a C string, cut to fit (at most `capacity` -
// 1 characters and a zero; nothing when `capacity` is 0), and the text's
// whole length is returned, so a short buffer shows. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest reason and its zero.
constexpr std::size_t kReasonCapacity = 96;

// "not a QG3 picture: " and the first thing JudgeHeader finds wrong with the
// `got` bytes at `head` (only the first 16 are read), with the value at
// fault where there is one: "... its version is not 1 (it is 2)". For a
// header that passes, the text is empty.
std::size_t NotQg3Reason(char* text, std::size_t capacity, const unsigned char* head,
                         std::size_t got);

// For sizes whose pixels GetPixelLayout refuses: "too large to decode: W x H
// pixels need more than 4 GiB".
std::size_t TooLargeReason(char* text, std::size_t capacity, std::uint32_t width,
                           std::uint32_t height);

// For a file whose rows stop `missing` bytes before the last row ends:
// "pixel data ends early: N bytes missing".
std::size_t CutShortReason(char* text, std::size_t capacity, std::uint64_t missing);
