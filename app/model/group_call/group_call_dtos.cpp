/*
 * Gives the reading of an offer or answer its starting record, with the route's own type word
 * already set.
 */
#include "app/model/group_call/group_call_dtos.h"

namespace zt::app {

GroupCallMediaOfferDto ztJsonReadStart(const GroupCallMediaOfferDto*) {
  GroupCallMediaOfferDto dto;
  dto.type = "offer";
  return dto;
}

GroupCallMediaAnswerDto ztJsonReadStart(const GroupCallMediaAnswerDto*) {
  GroupCallMediaAnswerDto dto;
  dto.type = "answer";
  return dto;
}

}  // namespace zt::app
