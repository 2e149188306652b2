// The conversion job behind MedraConverter: owns the configuration copies,
// creates reader and writer, connects them and relays their events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
#include "ThreadConversion.h"

namespace telvan::application::medra {

// A random version-4 UUID in its 36-character lower-case text form.
std::string MakeJobId(std::mt19937& generator);
// A generator whose whole state comes from the system's entropy source, so
// job ids of one process (or of processes started together) never repeat.
std::mt19937 MakeSeededGenerator();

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

    // The relay: runs on a pool thread for every event of this job's reader and
    // writer; `run` is the run the raiser was set up for.
    void OnEvent(const std::string& id, std::uint64_t run, const ConverterEventInfo& info);

    const std::string& Id() const { return m_id; }
    bool IsStarted() const { return m_started.load(); }
    // The current run: bumped by each Start that makes a new reader and writer.
    std::uint64_t Run() const { return m_run.load(); }
    const OutputConfig& GetOutputConfig() const { return m_outputConfig; }

private:
    void CreateReader(const InputConfig& config, const EventTarget& target);
    void CreateWriter(const OutputConfig& config, const EventTarget& target);
    // Stops the reader and writer held (called with m_mutex held).
    void StopComponents();
    // Marks the job not started and wakes Wait (called with m_mutex held).
    void EndRun();
    // Ends a start that cannot convert with a terminating event of the job's own.
    void Refuse(std::int32_t eventType, const std::string& message);
    // The integrity record of the run that `end` terminates (m_mutex held).
    std::shared_ptr<const ConversionReport> BuildReport(const ConverterEventInfo& end) const;

    std::string m_id;
    std::shared_ptr<IMedraReader> m_reader;
    std::shared_ptr<IMedraWriter> m_writer;
    EventTarget m_eventTarget;
    InputConfig m_inputConfig;
    OutputConfig m_outputConfig;
    std::atomic<bool> m_started{false};
    std::atomic<std::uint64_t> m_run{0};
    bool m_componentsStopped = true;  // the held reader and writer were stopped (m_mutex)
    std::mutex m_mutex;
    std::condition_variable m_ended;  // signalled, under m_mutex, when m_started clears
    EventCallback m_callback;
    // The input path, as the threads working for this job carry it (m_mutex).
    ConversionMark m_mark;

    std::shared_ptr<IComponentFactory> m_factory;
    std::shared_ptr<EventGate> m_gate;
    std::unique_ptr<EventStrand> m_strand;  // for the job's own refusals
};

}  // namespace telvan::application::medra
