#pragma once
// A card image served through the failing-card FUSE file system (tests/fuse), so that the
// carver reads it with open and read as it reads a card, with the card's faults.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class FailingCard {
public:
    // Mounts `image` under `scratch`/mnt with the file system's options (--bad=..., see
    // tests/fuse/failing_card_fs.cpp). Check skipReason() before using it.
    FailingCard(const std::filesystem::path& scratch, const std::filesystem::path& image,
                const std::vector<std::string>& options);
    ~FailingCard();  // unmounts, whatever the test's outcome
    FailingCard(const FailingCard&) = delete;
    FailingCard& operator=(const FailingCard&) = delete;

    // Why the card cannot be served here (no /dev/fuse, no fusermount3, no file system
    // built), or nothing when it is mounted.
    const std::optional<std::string>& skipReason() const { return why; }
    // The served image, to be read as a card.
    std::filesystem::path device() const { return mountPoint / "card.img"; }

private:
    std::filesystem::path mountPoint;
    pid_t pid = -1;
    std::optional<std::string> why;
};

// Skips a GoogleTest test, with the reason, when the card is not mounted.
#define SKIP_UNLESS_SERVED(card)                                       \
    do {                                                               \
        if ((card).skipReason()) GTEST_SKIP() << *(card).skipReason(); \
    } while (0)
