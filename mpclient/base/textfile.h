// qvsrv::TextFile: a whole text file in memory, read line by line.
#pragma once

#include <cstddef>

namespace qvsrv {

// Both whole-file readers refuse files larger than this.
const size_t kMaxFileSize = 0x4000000;

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool Load(const char* path);
    // The next line without its line end (inside the data), or null at the end.
    char* NextLine();
    // Wipes and frees the text.
    void Clear();

private:
    char* data_ = nullptr;
    char* end_ = nullptr;
    char* cursor_ = nullptr;
};

// Splits "name <separator> value" in place, trimming white space around both.
bool SplitDirective(char* line, char** name, char** value, char separator);

}  // namespace qvsrv
