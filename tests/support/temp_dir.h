#pragma once
// A folder of its own for one test, made fresh in the system's temporary folder and removed with
// everything in it when the object goes. Standard C++ only: the Windows build's tests use it too.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellora::testing {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vellora-test") {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / (prefix + "-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be made for " + prefix);
    }
    // A test may have taken its own rights away somewhere below (an unreadable folder): they are
    // given back first, so that everything can be removed.
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code walk, ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, walk);
             !walk && it != fs::recursive_directory_iterator(); it.increment(walk))
            if (!it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace vellora::testing
