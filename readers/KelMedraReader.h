// Reads one Kel recording with asynchronous positioned reads on the shared I/O
// service: the locator and the info area first (refusing encrypted and
// privacy-masked recordings), then every record of the media area as a video
// or audio sample for the writer. It has no thread: each step runs in the
// completion of the read before it, so one read at most is in flight.
//
// A file that lost its end (an interrupted copy) has no usable locator or info
// area, although its records are intact. Such a file is recovered: records are
// walked from offset 0 while their headers are plausible, and the conversion
// still ends with a read failure that says how many were recovered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "AsyncFileContext.h"
#include "KelFormat.h"
#include "RecorderFileReader.h"

namespace telvan::application::medra {

class KelMedraReader : public RecorderFileReader, public std::enable_shared_from_this<KelMedraReader> {
public:
    explicit KelMedraReader(boost::asio::io_context& service);

    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;

private:
    // Who owns the read chain. A chain parked by a pause is restarted by
    // Resume, one waiting for room in the writer's queue by the writer's call
    // back; either only by whoever moves it back to Running. A stopped chain
    // is Done for good.
    enum ChainState : int { CHAIN_IDLE, CHAIN_RUNNING, CHAIN_PARKED, CHAIN_WAITING, CHAIN_DONE };

    using Step = void (KelMedraReader::*)(const boost::system::error_code&, std::size_t);

    // Reads an info block on the header channel, or recovers when the block
    // cannot lie inside the file.
    void ReadInfo(std::int64_t position, std::size_t count, Step next);
    void OnLocatorRead(const boost::system::error_code& error, std::size_t transferred);
    void OnLeadBlockRead(const boost::system::error_code& error, std::size_t transferred);
    void OnTextBlockRead(const boost::system::error_code& error, std::size_t transferred);
    void OnEncryptionBlockRead(const boost::system::error_code& error, std::size_t transferred);
    void OnTailBlockRead(const boost::system::error_code& error, std::size_t transferred);
    void OnPrivacyBlockRead(const boost::system::error_code& error, std::size_t transferred);
    bool InfoEndsHere();
    // The info area ends where the locator begins: refuse an encrypted
    // recording, or read the records.
    void InfoAreaDecoded();
    void StartRecords();
    // The locator or the info area is unusable: walk the records from the
    // start of the file instead of to the media end. `cause` leads the
    // failure message the walk ends with.
    void Recover(const char* cause);
    // True (and the recovery walk ended with its failure) when recovering;
    // `detail`, when given, is added to the message.
    bool EndRecovery(const std::string& detail = std::string());
    void ReadNextRecord();
    // The media area, or the time range, is over: the end of the input, or a
    // failure that says what was recovered or skipped on the way.
    void EndOfMedia();
    void OnRecordHeaderRead(const boost::system::error_code& error, std::size_t transferred);
    void ReadPayload();

    // One damaged record costs that record (KelResync.cpp). A header that
    // cannot be a record's, or whose length leads to no next header, is
    // passed over to the next whole record inside the media area: a record
    // header whose length leads to another header or to the media end. The
    // conversion still ends with a read failure that says what was skipped.
    void Resync(const std::string& cause);
    void CheckRecordEnd();
    void OnRecordEnd(const boost::system::error_code& error, std::size_t transferred);
    void StartSearch(std::uint64_t from);
    void ReadSearchBlock();
    void OnSearchBlock(const boost::system::error_code& error, std::size_t transferred);
    void OnCandidateEnd(const boost::system::error_code& error, std::size_t transferred);
    // Where the search may look: up to the last position a whole header fits.
    std::uint64_t SearchEnd() const;
    void ResyncAt(std::uint64_t next);
    void SearchExhausted();
    void SkipToMediaEnd();
    // Counts the stretch from m_damageStart to `end` as one lost record for
    // the integrity record.
    void NoteLostStretch(std::uint64_t end, std::int32_t reason);
    // Counts what the end of the file cut off (a read that came back short).
    void NoteCutOff(std::size_t expected, std::size_t transferred, const char* what);
    std::string SkipDetail() const;
    std::string SkipMessage() const;
    // The record in hand as the time range sees it.
    RangeGate::Record RangeRecord() const;
    // The record in hand lies outside the time range (or ends it): the chain
    // has moved on without reading its payload.
    bool PassedOverByRange();
    void OnPayloadRead(const boost::system::error_code& error, std::size_t transferred);
    void OnMetaDataSkipped(const boost::system::error_code& error, std::size_t transferred);
    // Hands the record in flight to the writer once its queue has room; parks
    // the chain (keeping the record) while it has none.
    void DeliverRecord();
    void OnRoom();
    // True (and the chain ended) when Stop has been called.
    bool Halted();
    void ReportProgress();

    bool ChannelsOpen() const;
    void Raise(std::int32_t eventType, std::uint64_t readCount);
    void RaiseCode(std::int32_t eventType);
    // Ends the chain with a read failure that names what went wrong. The
    // writer still writes, closes and announces what was read before it.
    void Fail(const std::string& message);
    void FailRead(const boost::system::error_code& error, std::size_t transferred,
                  std::size_t expected, const char* what);

    [[maybe_unused]] boost::asio::io_context& m_service;  // the shared service the channels run on
    std::uint64_t m_fileSize = 0;
    std::int64_t m_locatorEnd = 0;  // B
    std::int64_t m_mediaEnd = 0;    // E
    std::uint64_t m_consumed = 0;
    AsyncFileContext m_headerChannel;
    AsyncFileContext m_frameChannel;
    AsyncFileContext m_spareChannel;
    std::unique_ptr<KelMediaHeader> m_header;
    std::unique_ptr<KelFileLayout> m_layout;
    std::atomic<bool> m_stop{false};    // pause or stop: the chain parks at the next record
    std::atomic<bool> m_halted{false};  // stop: the chain ends at its next step, for good
    std::atomic<std::int64_t> m_lastProgress{0};
    std::atomic<int> m_chain{CHAIN_IDLE};
    // Recovery walk; touched by the read chain only, like m_consumed.
    bool m_recovering = false;
    const char* m_recoveryCause = "";
    std::uint64_t m_recordsRead = 0;  // complete records taken from the media area
    // Resynchronisation; touched by the read chain only.
    bool m_suspect = false;              // deciding about the record at m_damageStart
    std::uint64_t m_damageStart = 0;     // the header passed over, or the suspect one
    std::uint64_t m_suspectEnd = 0;      // where the suspect's length leads
    std::uint64_t m_searchAt = 0;
    std::size_t m_searchRead = 0;
    std::string m_cause;                 // why the header at m_damageStart was not believed
    std::uint64_t m_skips = 0;           // stretches passed over
    std::uint64_t m_skippedBytes = 0;
    std::uint64_t m_firstSkipAt = 0;
    std::string m_firstSkipCause;
    std::int64_t m_lastRecordTime = 0;   // of the last record believed
    bool m_searching = false;            // a search for the next whole record is under way
    std::uint64_t m_recordAt = 0;        // where the record in hand starts
    // Channel and kind of the header at m_damageStart when its stream id was
    // read (its length was what failed); -1 and other when not.
    std::int32_t m_lostChannel = -1;
    std::int32_t m_lostKind = REPORT_OTHER;
    static constexpr const char* kHeaderCrossesEnd = "the media area ends inside a record header";
};

}  // namespace telvan::application::medra
