#pragma once
// Objects whose function symbols carry the call aux records, built in code.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CoffBuilder.h"

namespace placetest {

struct Fn {
  Fn(std::string fnName, std::vector<std::string> fnCalls = {}, std::string record = "")
      : name(std::move(fnName)), calls(std::move(fnCalls)), actRec(std::move(record)) {}
  std::string name;
  std::vector<std::string> calls;  // names of functions of the same object
  std::string actRec;              // activation-record section, empty for none
  uint32_t interrupt = 0;          // x_is_interrupt of one more aux entry, 0 for none
  bool pointerCall = false;
  int8_t sclass = C_EXT;
};

struct Built {
  Coff coff;
  std::map<std::string, uint32_t> slot;  // function name -> symbol slot
};

// One object (of a 14-bit device when procType is given): a code section, one activation-record section per distinct
// actRec name, then the functions in the order given.
inline Built object(const std::string &file, const std::vector<Fn> &fns, uint32_t procType = 0) {
  testsupport::CoffBuilder b(file);
  if (procType) b.processor(procType, 14, 8);
  int text = b.section(".text", STYP_TEXT, {0, 0});
  std::map<std::string, int> recordSection;
  for (const Fn &fn : fns)
    if (!fn.actRec.empty() && !recordSection.count(fn.actRec))
      recordSection[fn.actRec] = b.section(fn.actRec, STYP_ACTREC);
  Built built;
  uint32_t next = b.nextSlot();
  for (const Fn &fn : fns) {
    built.slot[fn.name] = next;
    next += 2 + static_cast<uint32_t>(fn.calls.size()) + (fn.interrupt ? 1 : 0) + (fn.pointerCall ? 1 : 0);
  }
  for (const Fn &fn : fns) {
    aux_fcn head;
    if (!fn.actRec.empty()) head.x_actscnum = static_cast<int16_t>(recordSection[fn.actRec]);
    std::vector<syment> aux{toSyment(head)};
    for (const std::string &callee : fn.calls) {
      aux_fcn_calls call;
      auto known = built.slot.find(callee);
      call.x_calleendx = known == built.slot.end() ? 0x7FFFFFFFu : known->second;
      aux.push_back(toSyment(call));
    }
    if (fn.interrupt) {
      aux_fcn_calls mark;
      mark.x_is_interrupt = fn.interrupt;
      aux.push_back(toSyment(mark));
    }
    if (fn.pointerCall) {
      aux_fcn_calls call;
      call.x_calleendx = 0xFFFFFFFFu;
      aux.push_back(toSyment(call));
    }
    b.symbol(fn.name, 0, static_cast<int16_t>(text), fn.sclass, static_cast<uint16_t>(DT_FCN << 4), aux);
  }
  built.coff = b.build();
  return built;
}

}  // namespace placetest
