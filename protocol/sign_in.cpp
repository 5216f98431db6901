/*
 * Turns the sign-in requests and the device description into JSON text. Each serialize passes body
 * a lambda that adds its members; body opens the top-level object, runs the lambda, finishes the
 * object and returns the text. Members are written in the order of the calls.
 */
#include "protocol/sign_in.h"

#include "protocol/json_pretty.h"

namespace protocol {
namespace {

// A whole body: its members, written by `write_members`, in one top-level object.
template <class WriteMembers>
std::string body(WriteMembers&& write_members) {
  std::string out;
  json_pretty::Object object(out, 0);
  write_members(object);
  // Finishing comes before the return, so that the text handed back is a completed object.
  object.finish();
  return out;
}

}  // namespace

// Kept apart from serialize so that the same members can also go into an object that is already
// open.
void DeviceInfo::write_members(json_pretty::Object& object) const {
  json_pretty::write_text_field(object, "device_id", device_id);
  json_pretty::write_text_field(object, "name", name);
  json_pretty::write_os_field(object, "os", os);
  json_pretty::write_text_field(object, "os_version", os_version);
  json_pretty::write_text_field(object, "client_version", client_version);
}

std::string DeviceInfo::serialize() const {
  // Capturing by reference is fine here, because body runs the lambda before it returns.
  return body([&](json_pretty::Object& object) { write_members(object); });
}

std::string LoginRequest::serialize() const {
  return body([&](json_pretty::Object& object) {
    json_pretty::write_text_field(object, "email", email);
    json_pretty::write_text_field(object, "password", password);
    json_pretty::write_device_field(object, "device", device);
  });
}

std::string TwoFactorRequest::serialize() const {
  return body([&](json_pretty::Object& object) {
    json_pretty::write_text_field(object, "challenge_id", challenge_id);
    json_pretty::write_two_factor_method_field(object, "method", method);
    json_pretty::write_text_field(object, "code", code);
  });
}

std::string ExchangeRequest::serialize() const {
  return body([&](json_pretty::Object& object) {
    json_pretty::write_text_field(object, "code", code);
    json_pretty::write_text_field(object, "code_verifier", code_verifier);
    json_pretty::write_text_field(object, "device_name", device_name);
    // The check must come first: dereferencing an empty optional is undefined behaviour.
    if (device) json_pretty::write_optional_device_field(object, "device", &*device);
  });
}

std::string RefreshRequest::serialize() const {
  return body([&](json_pretty::Object& object) {
    json_pretty::write_text_field(object, "refresh_token", refresh_token);
  });
}

}  // namespace protocol
