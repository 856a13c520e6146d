/*
 * Works mostly on path text, with some calls that ask the file system. SplitPath is the basis of
 * DirName, BaseName, StemName, Extension and ListFiles; JoinPath is the basis of AbsolutePath,
 * RelativeToCurrent and the names ListFiles returns. A null path counts as empty text or as not
 * existing. Failures show as false, an empty result or, in AbsolutePath, the unchanged path.
 */
#include "base/pathutil.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvsrv {

namespace {

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Index of the last of the given characters in text, or -1.
long lastOf(const char* text, const char* characters)
{
    long hit = -1;
    for (long i = 0; text[i]; ++i) {
        if (std::strchr(characters, text[i]))
            hit = i;
    }
    return hit;
}
}  // namespace

// access and stat follow symbolic links, so a link whose target is gone counts as missing here and
// in the stat tests below.
bool FileExists(const char* path)
{
    return path && access(path, F_OK) == 0;
}

bool PathExists(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool IsRegularFile(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAbsolutePath(const char* path)
{
    return path && path[0] == '/';
}

void SplitPath(const char* path, String* directory, String* name)
{
    path = orEmpty(path);
    const char* slash = std::strrchr(path, '/');
    String dir;
    String base;
    if (!slash) {
        base = path;
    } else {
        dir.Assign(path, static_cast<uint32_t>(slash - path + 1));
        base = slash + 1;
    }
    // Results are swapped in only after both are built, so path may point into *directory or
    // *name.
    if (directory)
        directory->Swap(dir);
    if (name)
        name->Swap(base);
}

String DirName(const char* path)
{
    String dir;
    SplitPath(path, &dir, nullptr);
    return dir;
}

String BaseName(const char* path)
{
    String name;
    SplitPath(path, nullptr, &name);
    return name;
}

// Drops the last dot and what follows it: "a.tar.gz" gives "a.tar", and ".profile" gives an empty
// stem.
String StemName(const char* path)
{
    String name = BaseName(path);
    uint32_t dot = name.FindLast('.');
    if (dot != String::npos)
        name.Erase(dot, name.Length() - dot);
    return name;
}

String Extension(const char* path)
{
    String name = BaseName(path);
    uint32_t dot = name.FindLast('.');
    if (dot == String::npos)
        return String();
    return String(name, dot + 1, name.Length());
}

bool HasExtension(const char* path)
{
    path = orEmpty(path);
    // A dot counts only when no separator follows it: in "dir.d/file" the last hit is the "/", so
    // there is no extension.
    long hit = lastOf(path, ".:/\\");
    return hit >= 0 && path[hit] == '.';
}

String ChangeExtension(const char* path, const char* extension)
{
    path = orEmpty(path);
    String result(path);
    long hit = lastOf(path, ".:/\\");
    if (hit >= 0 && path[hit] == '.')
        result.Erase(static_cast<uint32_t>(hit), result.Length());
    if (extension && *extension) {
        if (*extension != '.')
            result.Append(".");
        result.Append(extension);
    }
    return result;
}

String JoinPath(int count, const char* const* parts)
{
    int start = 0;
    // Scans from the back for the last absolute part: {"/a", "b", "/c", "d"} starts at index 2 and
    // gives "/c/d".
    for (int i = count - 1; i >= 0; --i) {
        if (parts[i] && parts[i][0] == '/') {
            start = i;
            break;
        }
    }
    String result;
    for (int i = start; i < count; ++i) {
        if (!parts[i] || !parts[i][0])
            continue;
        if (!result.IsEmpty()) {
            char last = result[result.Length() - 1];
            if (last != '/' && last != ':' && last != '\\')
                result.Append("/");
        }
        result.Append(parts[i]);
    }
    return result;
}

String AbsolutePath(const char* path)
{
    path = orEmpty(path);
    if (IsAbsolutePath(path))
        return String(path);
    char cwd[4096];
    // Without a working directory the path stays relative, which is why CanonicalPath tests for a
    // leading "/".
    if (!getcwd(cwd, sizeof cwd))
        return String(path);
    const char* parts[] = {cwd, path};
    return JoinPath(2, parts);
}

// Resolves the text only and does not look at symbolic links: "/a/./b/../c/" keeps the segments a
// and c and gives "/a/c". A ".." with nothing left to remove is dropped, so "/../x" gives "/x".
String CanonicalPath(const char* path)
{
    String absolute = AbsolutePath(path);
    bool rooted = absolute.Length() > 0 && absolute[0] == '/';
    std::vector<String> segments;
    const char* p = absolute.c_str();
    while (*p) {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p && *p != '/')
            ++p;
        String segment(start, p);
        if (segment.IsEmpty() || segment.CompareNoCase(".") == 0)
            continue;
        if (std::strcmp(segment.c_str(), "..") == 0) {
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    String result;
    if (rooted)
        result = "/";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            result.Append("/");
        result.Append(segments[i]);
    }
    return result;
}

String RelativeToCurrent(const char* path)
{
    const char* parts[] = {".", path};
    return JoinPath(2, parts);
}

std::vector<String> ListFiles(const char* pattern)
{
    std::vector<String> found;
    String directory;
    String name;
    SplitPath(pattern, &directory, &name);
    if (directory.IsEmpty())
        return found;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return found;
    while (struct dirent* entry = readdir(dir)) {
        // FNM_PERIOD is not set, so "*" also matches names that start with a dot, "." and ".."
        // included.
        if (fnmatch(name.c_str(), entry->d_name, FNM_CASEFOLD) == 0) {
            const char* parts[] = {directory.c_str(), entry->d_name};
            found.push_back(JoinPath(2, parts));
        }
    }
    closedir(dir);
    return found;
}

String FindFirstFile(const char* pattern)
{
    std::vector<String> files = ListFiles(pattern);
    return files.empty() ? String() : files.front();
}

String MakeTempFile()
{
    char name[] = "/tmp/zorvexXXXXXX";
    // mkstemp fills in the six X and creates the file. Only the descriptor is closed, so the file
    // stays for the caller to remove.
    int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
        return String(name);
    }
    return String();
}

}  // namespace qvsrv
