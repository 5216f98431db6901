// The buffered copy of one value read from JSON text, for the lenient readers that judge a
// small record only once they hold it whole and that must still see a member the text repeats.
// A parsed value keeps the last of repeated keys and so cannot tell; this copy keeps every
// member of an object as it stood, in the order of the text, repeats included.
//
// Null becomes unit; numbers keep the reader's classification (unsigned, negative, floating);
// texts are decoded. Every array and object in the value takes a level of the nesting budget,
// as any value a decoder reads does.
#pragma once

#include "protocol/json_text/reader.h"
#include "protocol/json_value/buffered_content.h"

namespace protocol::json_text {

// One whole value at the reader's position. Fails only on malformed JSON, the end of the data
// (or the source's read failure) and the nesting budget.
Result<json_value::BufferedContent> buffered_content_from_text(Reader& reader);

}  // namespace protocol::json_text
