// Starting the threads that share a run's work.
#pragma once

#include <functional>
#include <thread>
#include <vector>

// Starts up to `count` threads that each run `work`, as many as the system
// gives: when it refuses one (address space, a limit on threads), those
// started do the work. They are joined when the vector goes.
std::vector<std::jthread> startThreads(unsigned count, const std::function<void()>& work);
