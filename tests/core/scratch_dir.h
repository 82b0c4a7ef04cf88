/*
 * The constructor makes an empty folder under GoogleTest's temporary directory and the destructor
 * removes it with its contents. Test name, process id and a counter together keep apart folders of
 * parallel processes and of one test.
 */
#pragma once
// A folder of its own for one test, removed afterwards (tests run in parallel).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class scratchDir {
public:
    scratchDir() {
        static std::atomic<int> counter{0};
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kelvarion-") + (test ? test->name() : "test") + "-" + std::to_string(getpid()) +
                           "-" + std::to_string(counter++);
        // Names of parameterized tests contain '/', which would otherwise nest folders.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = std::filesystem::path(testing::TempDir()) / name;
        // An earlier process with the same id may have left this folder.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~scratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;

    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};
