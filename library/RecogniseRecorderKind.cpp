// MedraConverter::RecogniseRecorderKind: the file's first megabytes read on
// the shared pool, as every read of the library is, then the recognition of
// the readers over them.
#include <algorithm>
#include <atomic>
#include <future>

#include <boost/asio/error.hpp>

#include "AsyncFileContext.h"
#include "ConverterRegistry.h"
#include "MedraConverter.h"
#include "RecorderKindRecognition.h"

namespace telvan::application::medra {

namespace {

// Keeps the shared service alive while the prefix is read: a caller may ask
// before any converter exists (or after the last one is gone).
class ServiceHold {
public:
    ServiceHold() : m_id("recorder-kind-" + std::to_string(NextNumber())) {
        ConverterRegistry::Instance().RegisterJob(m_id);
    }
    ~ServiceHold() { ConverterRegistry::Instance().UnregisterJob(m_id); }
    ServiceHold(const ServiceHold&) = delete;
    ServiceHold& operator=(const ServiceHold&) = delete;

private:
    static std::uint64_t NextNumber() {
        static std::atomic<std::uint64_t> next{0};
        return next.fetch_add(1);
    }
    std::string m_id;
};

}  // namespace

std::int32_t MedraConverter::RecogniseRecorderKind(const std::string& filePath) {
    ServiceHold hold;
    AsyncFileContext file(ConverterRegistry::Instance().GetService(), 0);
    if (!file.Open(platform::PathFromUtf8(filePath))) {
        return INPUT_UNRECOGNISED;
    }
    const std::uint64_t size = file.FileSize();
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, rvf::kRecognitionPrefix));
    if (count == 0) {
        return INPUT_UNRECOGNISED;
    }
    std::promise<std::int32_t> kind;
    auto result = kind.get_future();
    file.ReadAt(0, count, [&](const boost::system::error_code& error, std::size_t transferred) {
        // A file that shrank since it was opened ends early: what is there
        // is all of it.
        const bool ended = error == boost::asio::error::eof;
        if (error && !ended) {
            kind.set_value(INPUT_UNRECOGNISED);
            return;
        }
        const RvfRecognition r =
            RecogniseRvfLayout(RvfBytes(file.Data(), transferred), ended || transferred == size);
        kind.set_value(r.Recognised() ? RvfInputTypeFor(r.layout, filePath) : INPUT_UNRECOGNISED);
    });
    return result.get();
}

}  // namespace telvan::application::medra
