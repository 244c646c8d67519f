// Section attributes: the headers of every input merged into one table per
// attribute, keyed by section name, and the SECTION directives checked against them.
#include <string_view>

#include "linker/Linker.h"

namespace {

uint32_t roundUp(uint32_t bytes, uint32_t unit) { return unit <= 1 ? bytes : (bytes + unit - 1) / unit * unit; }

constexpr std::string_view kFillPrefix = ".fill_";

// Whether name is the fill prefix and more.
bool hasFillPrefix(std::string_view name) {
  return name.size() > kFillPrefix.size() && tova::sameName(name.substr(0, kFillPrefix.size()), kFillPrefix);
}

bool isFillName(std::string_view name) {
  return hasFillPrefix(name) && name.find_first_not_of("0123456789", kFillPrefix.size()) == std::string_view::npos;
}

}  // namespace

bool Linker::buildSectionAttribs(std::string &err) {
  // Each name that may be one of the linker's, where the walk first meets it: the
  // first of them that is one is the first a walk of every input's names would
  // find. Whether it is one is known only once every input is merged.
  std::vector<std::pair<const Coff *, const std::string *>> suspects;
  // Every name numbered first, so that each table takes its room at once; the
  // index takes room for every input's names before the first comes in.
  size_t sections = 0;
  for (const Coff *coff : cCoff) sections += coff->cScnNum.size();
  cScnIndex.reserve(sections);
  for (const Coff *coff : cCoff) scnsOf(*coff);
  cScnSize.cover();
  cScnType.cover();
  for (auto *table : {&cScnAbs, &cScnShare, &cScnOverlay, &cScnAccess}) table->cover();
  for (const Coff *coff : cCoff)
    for (const InputScn &scn : scnsOf(*coff)) {
      const bool first = !scn.hdr || !cScnSize.has(scn.scn);
      // The object check refuses an input with a section of no header.
      if (scn.hdr && !mergeSectionHeader(*coff, scn, err)) return false;
      if (first && mayBeLinkerSectionName(*scn.name)) suspects.emplace_back(coff, scn.name);
    }
  return verifySectionNames(suspects, err);
}

std::vector<Linker::InputScn> &Linker::scnsOf(const Coff &coff) {
  auto [found, added] = cInputScns.try_emplace(&coff);
  std::vector<InputScn> &scns = found->second;
  if (!added) return scns;
  // The linker owns every input of cCoff and changes them in place; the steps that
  // do so find their parts here.
  Coff &input = const_cast<Coff &>(coff);
  cScnIndex.reserve(coff.cScnNum.size());
  // The input's tables and the index hash a name alike: one hash finds both.
  scns = numberedSections<InputScn>(input, [this](const std::string &name, uint32_t hash) {
    return InputScn{&name, cScnIndex.addOfInput(name, hash), nullptr, nullptr, nullptr, nullptr};
  });
  return scns;
}

// Program memory holds code and ROM data; everything else lives in data memory.
uint16_t Linker::bytesPerLocationOf(Coff::ScnType type) const {
  return bytesPerLocation(type == Coff::code || type == Coff::romdata ? rom : ram);
}

bool Linker::mergeSectionHeader(const Coff &coff, const InputScn &scn, std::string &err) {
  auto fail = [&](const std::string &message) {
    err = message;
    return false;
  };
  const std::string &name = *scn.name;
  const scnhdr &hdr = *scn.hdr;
  const uint32_t n = scn.scn;
  // Sections are told apart by name, and an empty one would stand for none: its
  // region would count as free and its part could never be loaded.
  if (name.empty()) return fail("a section in file '" + coff.cName + "' has no name.");
  const Coff::ScnType type = Coff::getScnType(hdr);
  const bool abs = Coff::isAbs(hdr);
  if (!cScnSize.has(n)) {
    if (type == Coff::unknown) return fail("unknown section type for '" + name + "' in file '" + coff.cName + "'.");
    // buildSectionAttribs has made room for every section in the tables that every
    // section has; the absolute ones are few.
    cScnSize.setWithin(n) = static_cast<int32_t>(hdr.s_size);
    cScnType.setWithin(n) = type;
    cScnAbs.setWithin(n) = abs;
    cScnShare.setWithin(n) = Coff::isShared(hdr);
    cScnAccess.setWithin(n) = Coff::isAccess(hdr);
    if (abs) {
      cScnAbsStart.set(n) = static_cast<int32_t>(hdr.s_paddr);
      cScnAbsSize.set(n) = static_cast<int32_t>(hdr.s_size);
    }
    cScnOverlay.setWithin(n) = Coff::isOverlay(hdr);
    return true;
  }

  int32_t &size = cScnSize.at(n);
  const bool overlay = cScnOverlay.set(n);
  if (Coff::isOverlay(hdr) != overlay)
    return fail("section overlay types for '" + name + "' do not match across input files.");
  if (overlay) {
    if (hdr.s_size > static_cast<uint32_t>(size)) size = static_cast<int32_t>(hdr.s_size);
    if (abs != cScnAbs.set(n))
      return fail("section absolute types for '" + name + "' do not match across input files.");
    if (abs) {
      if (static_cast<int32_t>(hdr.s_paddr) != cScnAbsStart.set(n))
        return fail("starting addresses for absolute overlay section '" + name +
                    "' do not match across all input files.");
      cScnAbsSize.set(n) = size;
    }
  } else {
    // Each part is loaded from a whole location on, so the parts before this one
    // take their sizes rounded up to whole locations: the section's room then
    // covers every part wherever it starts.
    uint32_t before = roundUp(static_cast<uint32_t>(size), bytesPerLocationOf(cScnType.set(n)));
    size = static_cast<int32_t>(before + hdr.s_size);
  }
  if (type != cScnType.set(n)) return fail("section types for '" + name + "' do not match across input files.");
  if (Coff::isShared(hdr) != cScnShare.set(n))
    return fail("section share types for '" + name + "' do not match across input files.");
  if (Coff::isAccess(hdr) != cScnAccess.set(n))
    return fail("section access types for '" + name + "' do not match across input files.");
  if (!overlay && (abs || cScnAbs.set(n)))
    return fail("section '" + name + "' type is non-overlay and absolute but occurs in more than one input file.");
  return true;
}

// Names of sections that the link makes itself: the initialisation table, the
// stack when one is declared, the ROM image X_i of every initialised data section
// X, and the fill sections when a code page is filled. An input section of such a
// name would be merged with the linker's own.
bool Linker::isLinkerSectionName(const std::string &name) const {
  if (name == cInitTableScnName) return true;
  if (cStackDescSet && name == cStackScnName) return true;
  const std::string_view text = name;
  if (text.size() > 2 && text.ends_with("_i")) {
    auto data = cScnType.find(text.substr(0, text.size() - 2));
    if (data != cScnType.end() && data->second == Coff::idata) return true;
  }
  if (isFillName(text))
    for (const Memory &page : cCodePage)
      if (page.hasFill()) return true;
  return false;
}

// What isLinkerSectionName asks of the name alone, before the sections are known.
bool Linker::mayBeLinkerSectionName(std::string_view name) const {
  const size_t size = name.size();
  if (size > 2 && name[size - 2] == '_' && name[size - 1] == 'i') return true;
  if (hasFillPrefix(name)) return true;
  return tova::sameName(name, cInitTableScnName) || (cStackDescSet && tova::sameName(name, cStackScnName));
}

bool Linker::verifySectionNames(const std::vector<std::pair<const Coff *, const std::string *>> &suspects,
                                std::string &err) const {
  for (const auto &[coff, name] : suspects)
    if (isLinkerSectionName(*name)) {
      err = "section '" + *name + "' in file '" + coff->cName +
            "' has a name that the linker gives to a section of its own.";
      return false;
    }
  return true;
}

bool Linker::verifySectionDesc(std::string &err) {
  for (const SectionDesc &desc : cSectionDescs) {
    const std::string name = desc.getName();
    auto type = cScnType.find(name);
    if (type == cScnType.end()) continue;
    const bool ram = !desc.getRunMemory().empty();
    const bool rom = !desc.getLoadMemory().empty();
    const std::string lead = "section '" + name + "' contains ";
    const std::string tail = " memory attribute specified in the linker command file.";
    std::string refusal;
    switch (type->second) {
      case Coff::code:
        if (ram) refusal = lead + "code and can not have a 'RAM'" + tail;
        break;
      case Coff::idata:
        if (rom) refusal = lead + "initialized data and can not have a 'ROM'" + tail;
        break;
      case Coff::udata:
        if (rom) refusal = lead + "uninitialized data and can not have a 'ROM'" + tail;
        break;
      case Coff::romdata:
        if (ram) refusal = lead + "initialized rom data and can not have a 'RAM'" + tail;
        break;
      default: break;
    }
    if (!refusal.empty()) {
      err = refusal;
      return false;
    }
  }
  return true;
}
