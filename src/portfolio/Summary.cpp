/*
 * Derives percentage yield from cost, not total: 110 with yield 10 gives 10.
 */
#include "portfolio/Summary.h"

double Summary::yieldPercent(double total, double yield)
{
    const double cost = total - yield;
    return cost == 0 ? 0 : yield / cost * 100;
}
