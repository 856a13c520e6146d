/*
 * Reads a whole file into one zero-terminated buffer and cuts it up in place. Load fills the
 * buffer, NextLine moves the cursor through it and writes zeros over line ends, and SplitDirective
 * can then cut such a line into name and value. The pointers handed out lie inside the buffer, so
 * they end with Clear, the next Load or the object.
 */
#include "base/textfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/allocation.h"

namespace qvsrv {

TextFile::~TextFile()
{
    Clear();
}

void TextFile::Clear()
{
    // The text may hold secrets (the credentials file).
    if (data_)
        SecureZero(data_, static_cast<size_t>(end_ - data_) + 1);
    Free(data_);
    data_ = end_ = cursor_ = nullptr;
}

bool TextFile::Load(const char* path)
{
    Clear();
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    // A failed seek or ftell leaves size at -1, which is refused here before the cast could turn
    // it into a huge count.
    if (size < 0 || static_cast<unsigned long>(size) > kMaxFileSize || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    data_ = static_cast<char*>(Malloc(static_cast<size_t>(size) + 1));
    size_t n = std::fread(data_, 1, static_cast<size_t>(size), f);
    // fread may deliver less than size, so the terminator and end_ follow n.
    data_[n] = '\0';
    end_ = data_ + n;
    cursor_ = data_;
    std::fclose(f);
    return true;
}

char* TextFile::NextLine()
{
    if (!data_ || cursor_ >= end_)
        return nullptr;
    char* line = cursor_;
    char* p = cursor_;
    while (p < end_) {
        char c = *p;
        // "a\r\nb" gives "a" and leaves the cursor on "b"; an empty line gives "", not null.
        if (c == '\r' || c == '\n')
            *p = '\0';
        ++p;
        if (c == '\n')
            break;
    }
    cursor_ = p;
    return line;
}

bool SplitDirective(char* line, char** name, char** value, char separator)
{
    if (!line)
        return false;
    while (*line && std::isspace(static_cast<unsigned char>(*line)))
        ++line;
    if (!*line)
        return false;
    // The first separator splits, so "a = b=c" gives "a" and "b=c".
    char* sep = std::strchr(line, separator);
    if (!sep)
        return false;
    *sep = '\0';
    for (char* p = sep; p > line && std::isspace(static_cast<unsigned char>(p[-1]));)
        *--p = '\0';
    char* v = sep + 1;
    while (*v && std::isspace(static_cast<unsigned char>(*v)))
        ++v;
    for (char* p = v + std::strlen(v); p > v && std::isspace(static_cast<unsigned char>(p[-1]));)
        *--p = '\0';
    if (name)
        *name = line;
    if (value)
        *value = v;
    return true;
}

}  // namespace qvsrv
