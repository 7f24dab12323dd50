#include "settings/ConfigChanges.h"

ConfigChanges &ConfigChanges::instance()
{
    static ConfigChanges *const changes = new ConfigChanges; // lives as long as the program
    return *changes;
}
