#include "benchsupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kivbench {

namespace {
std::vector<Goal>& goalList()
{
    static std::vector<Goal> list;
    return list;
}
}  // namespace

bool declareGoal(const Goal& goal)
{
    goalList().push_back(goal);
    return true;
}

const std::vector<Goal>& goals()
{
    return goalList();
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/kivbench.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kivbench
