#pragma once
// The walk descends one call per folder level, on the threads the program starts: a tree tens of
// thousands of levels deep (a path of 32,767 characters holds over 16,000) needs more stack than
// a thread gets by default. Called once at start, before any thread is made; the room is address
// space, only the pages a deep walk touches are used.
namespace vellora::platform {

void reserveDeepThreadStacks();

}  // namespace vellora::platform
