// A step that only keeps its row in the main table.
#include "migration/steps.h"

int UpdateNoOp(void)
{
    return 0;
}
