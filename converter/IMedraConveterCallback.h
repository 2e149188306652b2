// Strand base of every reader and the writer: the events one object raises
// run one at a time, in the order posted.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "EventTarget.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

using EventStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

class IMedraConveterCallback {
public:
    explicit IMedraConveterCallback(boost::asio::io_context& service)
        : m_strand(boost::asio::make_strand(service)) {}

protected:
    EventStrand m_strand;
};

// Delivers one event to the target's job on a pool thread; returns at once.
void PostEvent(EventStrand& strand, const EventTarget& target, const ConverterEventInfo& info);

}  // namespace telvan::application::medra
