#pragma once

#include <stdexcept>
#include <string>

namespace norva {

// Base of the HTTP layer's exceptions (the server module logs them as wire
// exceptions).
class EIdException : public std::runtime_error {
public:
  explicit EIdException(const std::string& Message) : std::runtime_error(Message) {}
};

// The peer closed the connection (or it was closed locally).
class EIdConnClosedGracefully : public EIdException {
public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

// A socket call failed; ErrorCode is the system error number.
class EIdSocketError : public EIdException {
public:
  EIdSocketError(int ErrorCode, const std::string& Message) : EIdException(Message), FErrorCode(ErrorCode) {}
  int ErrorCode() const { return FErrorCode; }
  // Whether the error means the peer aborted, reset or shut down the
  // connection (these end a connection quietly).
  bool IsPeerDisconnect() const;

private:
  int FErrorCode;
};

// Nothing arrived in time.
class EIdReadTimeout : public EIdException {
public:
  EIdReadTimeout() : EIdException("Read timed out.") {}
};

// A request or header line is longer than the connection's limit.
class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// More header lines than MaximumHeaderLineCount.
class EIdHTTPHeaderTooLarge : public EIdException {
public:
  EIdHTTPHeaderTooLarge() : EIdException("Too many header lines.") {}
};

// The request line could not be parsed.
class EIdHTTPErrorParsingCommand : public EIdException {
public:
  EIdHTTPErrorParsingCommand() : EIdException("Error in parsing command.") {}
};

// A request the server answers itself before any handler sees it (a bad
// body framing, a missing Host, too many parameters, ...): ResponseNo goes
// out and the connection ends. HeaderOnly answers carry no body.
class EIdHTTPRefusal : public EIdException {
public:
  explicit EIdHTTPRefusal(int ResponseNo, bool HeaderOnly = false)
      : EIdException("HTTP refusal " + std::to_string(ResponseNo)), FResponseNo(ResponseNo), FHeaderOnly(HeaderOnly) {}
  int ResponseNo() const { return FResponseNo; }
  bool HeaderOnly() const { return FHeaderOnly; }
  // Optional reason phrase and body (the refusal hook sets them).
  std::string ResponseText, ContentText;

private:
  int FResponseNo;
  bool FHeaderOnly;
};

// An Authorization header with a scheme other than Basic.
class EIdHTTPUnsupportedAuthorisationScheme : public EIdException {
public:
  EIdHTTPUnsupportedAuthorisationScheme() : EIdException("Unsupported authorization scheme.") {}
};

// WriteHeader called twice.
class EIdHTTPHeaderAlreadyWritten : public EIdException {
public:
  EIdHTTPHeaderAlreadyWritten() : EIdException("Header has already been written.") {}
};

// A TLS-layer failure (handshake, certificate or key loading); the message
// carries OpenSSL's error text.
class EIdOSSLError : public EIdException {
public:
  explicit EIdOSSLError(const std::string& Message) : EIdException(Message) {}
};

}  // namespace norva
