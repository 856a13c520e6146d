// Path and file helpers of the client library.
#pragma once

#include <vector>

#include "base/qvstring.h"

namespace qvsrv {

bool FileExists(const char* path);
bool PathExists(const char* path);
bool IsRegularFile(const char* path);
bool IsDirectory(const char* path);
bool IsAbsolutePath(const char* path);

// Splits at the last "/": the directory keeps the "/", the name is the rest.
void SplitPath(const char* path, String* directory, String* name);
String DirName(const char* path);
String BaseName(const char* path);
String StemName(const char* path);
String Extension(const char* path);
bool HasExtension(const char* path);
String ChangeExtension(const char* path, const char* extension);

// Joins parts with "/", starting from the last absolute part.
String JoinPath(int count, const char* const* parts);
String AbsolutePath(const char* path);
String CanonicalPath(const char* path);
String RelativeToCurrent(const char* path);

// Entries of the pattern's directory whose names match its last part (fnmatch,
// letter case ignored), in directory order.
std::vector<String> ListFiles(const char* pattern);
String FindFirstFile(const char* pattern);
// Creates "/tmp/zorvexXXXXXX" and returns its path; empty when that fails
// (never a name relative to the working directory).
String MakeTempFile();

}  // namespace qvsrv
