// The conversion job behind MedraConverter: owns the configuration copies,
// creates reader and writer, connects them and relays their events.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "ComponentFactory.h"
#include "EventTarget.h"
#include "IMedraConveterCallback.h"
#include "IMedraReader.h"
#include "IMedraWriter.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

// A random version-4 UUID in its 36-character lower-case text form.
std::string MakeJobId(std::mt19937& generator);

class MedraConverterImpl {
public:
    explicit MedraConverterImpl(std::shared_ptr<IComponentFactory> factory);
    ~MedraConverterImpl();
    MedraConverterImpl(const MedraConverterImpl&) = delete;
    MedraConverterImpl& operator=(const MedraConverterImpl&) = delete;

    void Setup(const InputConfig& input, const OutputConfig& output, const void* userData,
               const EventCallback& callback);
    void Start();
    void Pause();
    void Close();
    void Wait();

    // The relay: runs on a pool thread for every event of this job's reader and writer.
    void OnEvent(const std::string& id, const ConverterEventInfo& info);

    const std::string& Id() const { return m_id; }
    bool IsStarted() const { return m_started.load(); }
    const OutputConfig& GetOutputConfig() const { return m_outputConfig; }

private:
    void CreateReader(const InputConfig& config, const EventTarget& target);
    void CreateWriter(const OutputConfig& config, const EventTarget& target);
    // Ends a start that cannot convert with a terminating event of the job's own.
    void Refuse(std::int32_t eventType, const std::string& message);

    std::string m_id;
    std::shared_ptr<IMedraReader> m_reader;
    std::shared_ptr<IMedraWriter> m_writer;
    EventTarget m_eventTarget;
    InputConfig m_inputConfig;
    OutputConfig m_outputConfig;
    std::atomic<bool> m_started{false};
    std::mutex m_mutex;
    EventCallback m_callback;

    std::shared_ptr<IComponentFactory> m_factory;
    std::shared_ptr<EventGate> m_gate;
    std::unique_ptr<EventStrand> m_strand;  // for the job's own refusals
};

}  // namespace telvan::application::medra
