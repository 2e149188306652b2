// Which conversion the calling thread is working for. The library's console
// lines are written to the standard streams by whichever thread meets the
// condition: the shared pool's threads (shared by every conversion), the
// writer's, the generic reader's and the audio encoder's. With several
// conversions at once, a program that captures those streams can only tell
// whose line it is by asking, on the writing thread, which conversion that
// thread is busy with (MedraConverter::InputOfCallingThread).
//
// The mark follows the work: a job's entry points set it while they run, a
// thread started or a handler posted while it is set carries it along, and
// a pool thread sets and restores it around each handler, so a thread never
// keeps a conversion's mark after leaving its work.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace telvan::application::medra {

// The input path of a conversion, shared by everything working for it.
using ConversionMark = std::shared_ptr<const std::string>;

// The mark of the calling thread; null when it works for no conversion.
const ConversionMark& ThreadConversion();

// Sets the calling thread's mark for its lifetime and restores the one before.
class ThreadConversionScope {
public:
    explicit ThreadConversionScope(ConversionMark mark);
    ~ThreadConversionScope();
    ThreadConversionScope(const ThreadConversionScope&) = delete;
    ThreadConversionScope& operator=(const ThreadConversionScope&) = delete;

private:
    ConversionMark m_mark;                    // the thread's mark while this scope lives
    const ConversionMark* m_outer = nullptr;  // the one it replaced
};

// `work` wrapped to run under the mark of the thread that wraps it: for a
// handler posted to the pool or the body of a thread being started.
template <class Work>
auto CarryingThreadConversion(Work&& work) {
    return [mark = ThreadConversion(), work = std::forward<Work>(work)](auto&&... arguments) mutable {
        ThreadConversionScope scope(mark);
        return work(std::forward<decltype(arguments)>(arguments)...);
    };
}

}  // namespace telvan::application::medra
