#include "desktop/connection/PhoneConnection.hpp"

#include <boost/asio/strand.hpp>

PhoneConnection::PhoneConnection(std::string controllerId, const kestrova::runtime::Executor& io)
    : controllerId_(std::move(controllerId)), scope_(kestrova::runtime::TaskScope::create(boost::asio::make_strand(io))) {}
