// Initialisation of the impostor prop record.
#include "mesh/impostor_prop.h"

ImpostorProp* ImpostorProp_init(ImpostorProp* record)
{
    record->body = nullptr;
    return record;
}
