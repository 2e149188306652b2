#include "MedraConverterImpl.h"

#include <array>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "ConversionTally.h"
#include "ConverterRegistry.h"
#include "ThreadConversion.h"

namespace telvan::application::medra {

std::string MakeJobId(std::mt19937& generator) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = generator();
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* kHex = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::mt19937 MakeSeededGenerator() {
    std::random_device device;
    std::array<std::uint32_t, std::mt19937::state_size> words{};
    for (auto& word : words) {
        word = device();
    }
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937(seed);
}

void EventGate::Enqueue(const std::string& id, std::uint64_t run, const ConverterEventInfo& info) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_pending.push_back(Pending{id, run, info});
}

void EventGate::DeliverQueued() {
    std::lock_guard<std::mutex> delivery(m_deliveryMutex);
    for (;;) {
        Pending next;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_pending.empty()) {
                return;
            }
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        if (m_owner != nullptr) {
            m_owner->OnEvent(next.id, next.run, next.info);
        }
    }
}

void EventGate::Close() {
    std::lock_guard<std::mutex> lock(m_deliveryMutex);
    m_owner = nullptr;
}

void PostEvent(EventStrand& strand, const EventTarget& target, const ConverterEventInfo& info) {
    if (!target.gate) {
        return;
    }
    // Queued now, on the raiser's thread, so the job sees its events in the
    // order they were raised, whichever strand's turn comes first; the
    // raiser's strand only schedules the delivery.
    target.gate->Enqueue(target.id, target.run, info);
    boost::asio::post(strand, CarryingThreadConversion([gate = target.gate]() { gate->DeliverQueued(); }));
}

ReaderKind ReaderKindFor(std::int32_t inputType) {
    switch (inputType) {
        case INPUT_KEL:
            return ReaderKind::Kel;
        case INPUT_RVF_NVR:
        case INPUT_RVF_DVR:
        case INPUT_VK_NVR:
        case INPUT_VK_DVR:
        case INPUT_RVF_VK_AUTO:
            return ReaderKind::Rvf;
        default:
            return ReaderKind::FFmpeg;
    }
}

bool IsRecorderInput(std::int32_t inputType) {
    return ReaderKindFor(inputType) != ReaderKind::FFmpeg;
}

MedraConverterImpl::MedraConverterImpl(std::shared_ptr<IComponentFactory> factory)
    : m_factory(std::move(factory)), m_gate(std::make_shared<EventGate>(this)) {
    std::mt19937 generator = MakeSeededGenerator();
    m_id = MakeJobId(generator);
    ConverterRegistry::Instance().RegisterJob(m_id);
    m_strand = std::make_unique<EventStrand>(
        boost::asio::make_strand(ConverterRegistry::Instance().GetService()));
    m_eventTarget.id = m_id;
    m_eventTarget.owner = this;
    m_eventTarget.gate = m_gate;
}

MedraConverterImpl::~MedraConverterImpl() {
    Close();
    // A recorder reader with a read pending may still raise events; from now
    // on they are dropped instead of reaching this object.
    m_gate->Close();
    m_strand.reset();
    ConverterRegistry::Instance().UnregisterJob(m_id);
}

void MedraConverterImpl::Setup(const InputConfig& input, const OutputConfig& output,
                               const void* userData, const EventCallback& callback) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A conversion still going (running, paused, or parked on a full queue)
    // ends here: its reader and writer are stopped now, so nothing converts on
    // in the background and nothing of it can hold a later Start, Close or the
    // destruction. Its late events are dropped (it is no longer started, and
    // the next Start begins a new run).
    EndRun();
    {
        ThreadConversionScope working(m_mark);
        StopComponents();
    }
    m_inputConfig = input;
    m_mark = std::make_shared<const std::string>(input.filePath);
    m_outputConfig = output;
    if (IsRecorderInput(input.inputType)) {
        m_outputConfig.subtitleEnable = true;
    }
    m_callback = callback;
    m_eventTarget.handler = [this](const std::string& id, const ConverterEventInfo& info) {
        OnEvent(id, m_run.load(), info);
    };
    m_eventTarget.userData = userData;
    m_eventTarget.id = m_id;
    m_eventTarget.owner = this;
    m_eventTarget.gate = m_gate;
}

void MedraConverterImpl::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Whatever this starts (threads, reads, events) works for this input.
    ThreadConversionScope working(m_mark);
    if (m_started.load()) {
        if (m_reader && m_writer) {
            m_reader->Resume();
            m_writer->Resume();
        }
        return;
    }
    // The components of an earlier run are stopped and released before the
    // new ones exist: the old writer finishes its files first, and a reader
    // parked on its full queue is released instead of left waiting.
    StopComponents();
    m_reader.reset();
    m_writer.reset();
    m_eventTarget.run = m_run.fetch_add(1) + 1;
    m_eventTarget.report = std::make_shared<ReportBox>();
    if (m_outputConfig.outputFormat == OUTPUT_NONE) {
        // Nothing to write into: say so instead of starting a reader without a sink.
        Refuse(EVENT_WRITE_FAILED, "No output format");
        return;
    }
    CreateReader(m_inputConfig, m_eventTarget);
    CreateWriter(m_outputConfig, m_eventTarget);
    if (!m_reader) {
        Refuse(EVENT_READ_FAILED, "This input type is not supported");
        return;
    }
    if (!m_writer) {
        Refuse(EVENT_WRITE_FAILED, "This output format is not supported");
        return;
    }
    m_componentsStopped = false;
    m_reader->SetWriter(m_writer);
    m_reader->SetRange(m_outputConfig.rangeFrom, m_outputConfig.rangeTo);
    m_reader->Start();
    m_writer->Start();
    m_started.exchange(true);
}

void MedraConverterImpl::Refuse(std::int32_t eventType, const std::string& message) {
    // The job counts as started until its own terminating event has been relayed,
    // so the relay does not drop it and Wait sees it through.
    m_started.exchange(true);
    ConverterEventInfo info(eventType);
    info.message = message;
    info.filePath = eventType == EVENT_READ_FAILED ? m_inputConfig.filePath : std::string();
    PostEvent(*m_strand, m_eventTarget, info);
}

void MedraConverterImpl::CreateReader(const InputConfig& config, const EventTarget& target) {
    m_reader = m_factory->CreateReader(config, ConverterRegistry::Instance().GetService());
    if (m_reader) {
        m_reader->Setup(config, target);
    }
}

void MedraConverterImpl::CreateWriter(const OutputConfig& config, const EventTarget& target) {
    if (config.outputFormat != OUTPUT_NONE) {
        m_writer = m_factory->CreateWriter(config, ConverterRegistry::Instance().GetService());
    }
    if (m_writer) {
        m_writer->Setup(config, target);
    }
}

void MedraConverterImpl::StopComponents() {
    // Once per pair. The writer is stopped too, whatever the reader does: that
    // releases a reader waiting for room in its queue.
    if (m_componentsStopped) {
        return;
    }
    m_componentsStopped = true;
    if (m_reader) {
        m_reader->Stop();
    }
    if (m_writer) {
        m_writer->Stop();
    }
}

void MedraConverterImpl::EndRun() {
    m_started.exchange(false);
    m_ended.notify_all();
}

void MedraConverterImpl::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ThreadConversionScope working(m_mark);
    if (m_reader) {
        m_reader->Pause();
    }
    if (m_writer) {
        m_writer->Pause();
    }
}

void MedraConverterImpl::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ThreadConversionScope working(m_mark);
    EndRun();
    // Stopped even when the run has already ended (a Setup, or a terminating
    // event): a stop is harmless twice and a component left running is not.
    StopComponents();
    m_reader.reset();
    m_writer.reset();
}

void MedraConverterImpl::Wait() {
    // The relay clears the mark and calls the callback under m_mutex, so a
    // wait that sees the mark clear under the same lock knows the callback of
    // the terminating event has returned.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait(lock, [this] { return !m_started.load(); });
}

std::shared_ptr<const ConversionReport> MedraConverterImpl::BuildReport(const ConverterEventInfo& end) const {
    // Built here, from what reader and writer handed over, so that it rides
    // on the end itself: one event ends the conversion and nothing follows.
    if (!m_eventTarget.report) {
        return nullptr;
    }
    return m_eventTarget.report->Build(m_inputConfig, end);
}

void MedraConverterImpl::OnEvent(const std::string& id, std::uint64_t run,
                                 const ConverterEventInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the current run speaks, and only until it has ended: a failure is
    // never followed by a completion, and a late event of an earlier file
    // never reaches the caller as the next one's.
    if (!m_started.load() || run != m_run.load()) {
        return;
    }
    // A refusal ends the conversion as a failure does: nothing follows it and
    // a caller waiting for the end is released.
    const bool terminating = info.eventType == EVENT_COMPLETE ||
                             info.eventType == EVENT_READ_FAILED ||
                             info.eventType == EVENT_WRITE_FAILED ||
                             info.eventType == EVENT_PRIVACY_MASK_NOT_SUPPORT ||
                             info.eventType == EVENT_ENCRYPTION_NOT_SUPPORT;
    if (terminating) {
        m_started.exchange(false);
        StopComponents();
        if (m_callback) {
            ConverterEventInfo end = info;
            end.report = BuildReport(info);
            m_callback(id, end);
        }
    } else if (m_callback) {
        m_callback(id, info);
    }
    if (terminating) {
        m_ended.notify_all();
    }
}

}  // namespace telvan::application::medra
