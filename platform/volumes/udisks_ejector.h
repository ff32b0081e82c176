#pragma once

#include <memory>

#include "platform/volumes/volume_system.h"

namespace kestrin::volumes {

// Ejects through UDisks2 on the system bus: unmounts every mounted file system of the disk's
// drive, then powers the drive off (or ejects it where it cannot be powered off). UDisks2's own
// error text is the detail of a refusal: a volume still in use reads "…DeviceBusy: … target is
// busy". No system bus or no UDisks2 service is "not started".
class UdisksEjector final : public Ejector {
 public:
  EjectResult eject(std::string_view whole_disk) override;
};

std::shared_ptr<Ejector> make_udisks_ejector();

}  // namespace kestrin::volumes
