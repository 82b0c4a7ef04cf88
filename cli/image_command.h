#pragma once
// kelvarion-carve --image: copies SOURCE into an image file with its map, resumable.
#include <atomic>

#include "cli/carve_arguments.h"

// Runs while keepGoing is set (the stop handlers clear it); the exit status.
int imageSource(const CarveArguments& args, const std::atomic<bool>& keepGoing);
