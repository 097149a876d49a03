/*
 * Copies an XMP packet to a new string in one pass, leaving out location properties and
 * overwriting orientation and size, whether they stand as elements or as attributes. Editor::Run
 * goes from one '<' to the next, and the handler for each kind of markup moves at_ past what it
 * read. Open elements and namespace declarations are tracked as stacks, so a property is known by
 * its namespace and not by its prefix alone. A handler that cannot parse its markup returns false,
 * and then no text is returned, not even the part already edited.
 */
#include "codecs/xmp.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pixmill {

namespace {

constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kExifEx = "http://cipa.jp/exif/1.0/";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kDrone = "http://www.dji.com/drone-dji/1.0/";

// Consulted only after the declarations in scope, so a packet that binds one of these prefixes to
// another namespace keeps its own meaning.
constexpr std::pair<std::string_view, std::string_view> kConventionalPrefixes[] = {
    {"exif", kExif},           {"exifEX", kExifEx},         {"tiff", kTiff},
    {"photoshop", kPhotoshop}, {"Iptc4xmpCore", kIptcCore}, {"Iptc4xmpExt", kIptcExt},
    {"drone-dji", kDrone},
};

// Real packets nest a dozen levels; a deeper one is not worth walking.
constexpr std::size_t kMaxDepth = 256;

// Where a picture was taken, as the schemas cameras, drones and photo
// editors fill in say it: coordinates, and the place names that give it
// away as well as they do.
struct LocationProperty {
  std::string_view ns;
  std::string_view name;
  bool wholePrefix;  // every property whose name starts with `name`
};
// With wholePrefix set, "GPS" takes in GPSLatitude and GPSAltitudeRef alike; without it the name
// must match in full, so "City" does not take in a longer name.
constexpr LocationProperty kLocation[] = {
    {kExif, "GPS", true},
    {kExifEx, "GPS", true},
    {kDrone, "Gps", true},
    {kDrone, "AbsoluteAltitude", false},
    {kPhotoshop, "City", false},
    {kPhotoshop, "State", false},
    {kPhotoshop, "Country", false},
    {kIptcCore, "Location", false},
    {kIptcCore, "CountryCode", false},
    {kIptcExt, "LocationCreated", false},
    {kIptcExt, "LocationShown", false},
    // The fields of those two structures, should a writer put them loose.
    {kIptcExt, "GPS", true},
    {kIptcExt, "City", false},
    {kIptcExt, "CountryCode", false},
    {kIptcExt, "CountryName", false},
    {kIptcExt, "ProvinceState", false},
    {kIptcExt, "Sublocation", false},
    {kIptcExt, "WorldRegion", false},
    {kIptcExt, "LocationName", false},
    {kIptcExt, "LocationId", false},
};

struct QName {
  std::string_view prefix, local;
};

// "tiff:Orientation" gives "tiff" and "Orientation"; a name without a colon gets an empty prefix.
// Both parts are views into the text passed in.
QName Split(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Broader than XML's own rule for names: whatever is not a delimiter counts, so UTF-8 letters
// outside ASCII pass.
bool IsNameByte(char c) {
  return !IsSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '\'' && c != '"' &&
         c != '&';
}

// Offsets into the packet. If the space of ` a="1"` is at 10, begin is 10, valueBegin 14, valueEnd
// 15 and end 16; cutting from begin to end takes the space along, and cutting from valueBegin to
// valueEnd leaves the quotes.
struct Attribute {
  std::size_t begin = 0;  // the white space before it
  std::size_t valueBegin = 0, valueEnd = 0;
  std::size_t end = 0;  // past its closing quote
  std::string_view name;
};

struct StartTag {
  std::string_view name;
  std::vector<Attribute> attributes;
  std::size_t end = 0;  // past '>'
  bool empty = false;   // "/>"
};

enum class Action { Keep, Drop, Replace };

// Good for one Run, which moves the output away. It keeps a view of the packet and a reference to
// the edit, so both must outlive it.
class Editor {
 public:
  Editor(std::string_view in, const XmpEdit& edit) : in_(in), edit_(edit) {}

  std::optional<std::string> Run() {
    out_.reserve(in_.size());
    // Each handler that succeeds must leave at_ beyond the '<' it was given, or this loop would
    // not end.
    while (at_ < in_.size()) {
      const std::size_t lt = in_.find('<', at_);
      Emit(at_, lt == std::string_view::npos ? in_.size() : lt);
      if (lt == std::string_view::npos) break;
      at_ = lt;
      if (!Markup()) return std::nullopt;
    }
    // A packet with no element at all, an empty one included, fails here, as does one with an
    // element left open.
    if (!sawRoot_ || !open_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Open {
    std::string_view name;
    std::size_t bindings;  // the size of bound_ before its declarations
  };

  bool Markup() {
    const std::string_view rest = in_.substr(at_);
    // The longer openings come before the bare "<!", which would otherwise refuse comments and
    // CDATA. Tags written inside these blocks are copied as text and never parsed.
    if (rest.starts_with("<?")) return CopyThrough("?>");
    if (rest.starts_with("<!--")) return CopyThrough("-->");
    if (rest.starts_with("<![CDATA[")) return !open_.empty() && CopyThrough("]]>");
    if (rest.starts_with("<!")) return false;  // a document type may declare entities
    if (rest.starts_with("</")) return EndTag();
    return Element();
  }

  bool CopyThrough(std::string_view terminator) {
    const std::size_t end = in_.find(terminator, at_);
    if (end == std::string_view::npos) return false;
    Emit(at_, end + terminator.size());
    at_ = end + terminator.size();
    return true;
  }

  void Emit(std::size_t begin, std::size_t end) {
    if (hideDepth_ == 0 && end > begin) out_.append(in_.substr(begin, end - begin));
  }

  std::size_t SkipSpace(std::size_t at) const {
    while (at < in_.size() && IsSpace(in_[at])) ++at;
    return at;
  }

  std::string_view NameAt(std::size_t at) const {
    std::size_t end = at;
    while (end < in_.size() && IsNameByte(in_[end])) ++end;
    return in_.substr(at, end - at);
  }

  // Reads without moving at_ or writing output; Element does both once the whole tag has proved
  // readable. A '>' inside a quoted value does not end the tag.
  bool ParseStartTag(StartTag& tag) const {
    std::size_t at = at_ + 1;
    tag.name = NameAt(at);
    if (tag.name.empty()) return false;
    at += tag.name.size();
    for (;;) {
      const std::size_t space = at;
      at = SkipSpace(at);
      if (at >= in_.size()) return false;
      if (in_[at] == '>' || in_.substr(at).starts_with("/>")) {
        tag.empty = in_[at] == '/';
        tag.end = at + (tag.empty ? 2 : 1);
        return true;
      }
      Attribute attribute;
      attribute.begin = space;
      attribute.name = NameAt(at);
      // No white space since the last token means two attributes run together, as in a="1"b="2".
      if (at == space || attribute.name.empty()) return false;
      at = SkipSpace(at + attribute.name.size());
      if (at >= in_.size() || in_[at] != '=') return false;
      at = SkipSpace(at + 1);
      if (at >= in_.size() || (in_[at] != '"' && in_[at] != '\'')) return false;
      const std::size_t close = in_.find(in_[at], at + 1);
      if (close == std::string_view::npos) return false;
      attribute.valueBegin = at + 1;
      attribute.valueEnd = close;
      attribute.end = at = close + 1;
      tag.attributes.push_back(attribute);
    }
  }

  // xmlns:exif="..." binds "exif", and a plain xmlns="..." binds the empty prefix, which is how
  // elements without a prefix find their namespace. Other attributes are passed over.
  void Declare(const StartTag& tag) {
    for (const Attribute& attribute : tag.attributes) {
      const QName name = Split(attribute.name);
      std::string_view prefix;
      if (name.prefix == "xmlns")
        prefix = name.local;
      else if (!name.prefix.empty() || name.local != "xmlns")
        continue;
      const std::string_view uri =
          in_.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin);
      scopes_[prefix].push_back(uri);
      bound_.push_back(prefix);
    }
  }

  // Takes back the innermost declarations until the given count is left: if an element found 3 and
  // added 2, closing it goes from 5 to 3. The map keeps the emptied lists, hence the emptiness
  // test in Resolve.
  void Undeclare(std::size_t bindings) {
    while (bound_.size() > bindings) {
      scopes_[bound_.back()].pop_back();
      bound_.pop_back();
    }
  }

  // The namespace of a prefix. One bound to none is taken for the schema
  // it names by convention, as lenient readers take it: a location must
  // not slip through under a missing declaration.
  std::string_view Resolve(std::string_view prefix) const {
    const auto found = scopes_.find(prefix);
    // The innermost declaration shadows the outer ones.
    if (found != scopes_.end() && !found->second.empty()) return found->second.back();
    for (const auto& [conventional, uri] : kConventionalPrefixes)
      if (prefix == conventional) return uri;
    return {};
  }

  static bool IsLocation(std::string_view ns, std::string_view local) {
    for (const LocationProperty& property : kLocation)
      if (ns == property.ns &&
          (property.wholePrefix ? local.starts_with(property.name) : local == property.name))
        return true;
    return false;
  }

  // The written value of a property that says what the picture is.
  std::optional<int> Truth(std::string_view ns, std::string_view local) const {
    if (edit_.resetOrientation && ns == kTiff && local == "Orientation") return 1;
    if (edit_.width > 0 &&
        ((ns == kTiff && local == "ImageWidth") || (ns == kExif && local == "PixelXDimension")))
      return edit_.width;
    if (edit_.height > 0 &&
        ((ns == kTiff && local == "ImageLength") || (ns == kExif && local == "PixelYDimension")))
      return edit_.height;
    return std::nullopt;
  }

  // What becomes of a property, and its new value when it is replaced.
  Action Decide(std::string_view qualified, bool attribute, std::string& value) const {
    const QName name = Split(qualified);
    // In XML the default namespace applies to elements but not to attributes, so an attribute
    // without a prefix cannot be one of these properties. Declarations are kept because other
    // names may depend on them.
    if (attribute && (name.prefix.empty() || name.prefix == "xmlns")) return Action::Keep;
    const std::string_view ns = Resolve(name.prefix);
    if (edit_.dropLocation && IsLocation(ns, name.local)) return Action::Drop;
    const std::optional<int> truth = Truth(ns, name.local);
    if (!truth) return Action::Keep;
    value = std::to_string(*truth);
    return Action::Replace;
  }

  bool Element() {
    StartTag tag;
    if (!ParseStartTag(tag)) return false;
    if (open_.empty() && sawRoot_) return false;  // a second root
    sawRoot_ = true;
    const std::size_t bindings = bound_.size();
    // Comes before the tag is judged, since a declaration also holds for the element that carries
    // it. The push follows for a similar reason: Hide takes its depth from open_.
    Declare(tag);
    open_.push_back({tag.name, bindings});
    // Level 256 still passes; 257 fails the whole packet.
    if (open_.size() > kMaxDepth) return false;
    // Tags inside a hidden element are still parsed and stacked, or its own end tag could not be
    // told from those of its children.
    if (hideDepth_ == 0) EmitElement(tag);
    at_ = tag.end;
    if (tag.empty) {
      open_.pop_back();
      Undeclare(bindings);
    }
    return true;
  }

  void EmitElement(const StartTag& tag) {
    std::string value;
    Action action = Decide(tag.name, false, value);
    if (action == Action::Replace && tag.empty) action = Action::Keep;  // it holds no value
    if (action == Action::Drop) {
      while (!out_.empty() && IsSpace(out_.back())) out_.pop_back();  // its line goes too
      // An empty element has no end tag to stop at, so hiding after it would swallow its siblings.
      if (!tag.empty) Hide(false);
      return;
    }
    // The first input byte not yet written. For tiff:Orientation="6" the text up to the opening
    // quote is copied, then 1 is added and copying resumes at the closing quote; a dropped
    // attribute is skipped from its leading space on.
    std::size_t from = at_;
    for (const Attribute& attribute : tag.attributes) {
      std::string attributeValue;
      const Action attributeAction = Decide(attribute.name, true, attributeValue);
      if (attributeAction == Action::Keep) continue;
      Emit(from, attributeAction == Action::Drop ? attribute.begin : attribute.valueBegin);
      if (attributeAction == Action::Replace) out_ += attributeValue;
      from = attributeAction == Action::Drop ? attribute.end : attribute.valueEnd;
    }
    Emit(from, tag.end);
    // The start tag has to be out before hiding begins. <tiff:Orientation>6</tiff:Orientation>
    // then yields the tag, the 1 and, from EndTag, the closing tag, while the 6 is skipped.
    if (action == Action::Replace) {
      out_ += value;
      Hide(true);  // the old value, up to the end tag
    }
  }

  // Leaves out what follows, up to the end of the element just opened, and
  // its end tag too unless `keepEndTag`.
  void Hide(bool keepEndTag) {
    // With 4 elements open the depth is 4. A child's end tag brings the count back to 4, which
    // changes nothing; the element's own brings it to 3, below the mark, and EndTag stops hiding.
    hideDepth_ = open_.size();
    keepEndTag_ = keepEndTag;
  }

  bool EndTag() {
    const std::size_t at = at_ + 2;
    const std::string_view name = NameAt(at);
    const std::size_t close = SkipSpace(at + name.size());
    if (name.empty() || close >= in_.size() || in_[close] != '>') return false;
    // Names are compared as written, prefix included, so elements must close in the reverse order
    // of opening.
    if (open_.empty() || open_.back().name != name) return false;
    Undeclare(open_.back().bindings);
    open_.pop_back();
    if (hideDepth_ != 0 && open_.size() < hideDepth_) {
      // Cleared before the Emit below, so that the end tag of a replaced element is written; that
      // of a dropped one is stepped over.
      hideDepth_ = 0;
      if (!keepEndTag_) {
        at_ = close + 1;
        return true;
      }
    }
    Emit(at_, close + 1);
    at_ = close + 1;
    return true;
  }

  std::string_view in_;
  const XmpEdit& edit_;
  std::size_t at_ = 0;
  std::string out_;
  std::vector<Open> open_;
  // Keys and values are views into the packet, so nothing is copied per declaration.
  std::unordered_map<std::string_view, std::vector<std::string_view>> scopes_;
  std::vector<std::string_view> bound_;  // the prefixes declared, innermost last
  std::size_t hideDepth_ = 0;            // 0: nothing hidden
  bool keepEndTag_ = false;
  bool sawRoot_ = false;
};

}  // namespace

std::optional<std::string> EditXmp(std::string_view packet, const XmpEdit& edit) {
  return Editor(packet, edit).Run();
}

}  // namespace pixmill
