#pragma once
// The end of a Fujifilm RAF: its header names the embedded JPEG, the sensor data's header and
// the sensor data by offset and length; the file ends after the furthest of them.
#include "scan/ends/file_end.h"

class rafEnd : public fileEnd {
public:
    explicit rafEnd(std::uint64_t limit) : limit(limit) {}

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    std::uint64_t claimed() const override { return extent; }

private:
    const std::uint64_t limit;
    std::uint64_t extent = 0;
};
