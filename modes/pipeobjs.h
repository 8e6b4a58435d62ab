// The nine stored pipe-fitting models.
#pragma once

#include "modes/buildlwo.h"

extern const LwoObject LWO_BigValve, LWO_Bolts3D, LWO_GuageConnector, LWO_GuageDial,
    LWO_GuageFace, LWO_GuageHead, LWO_PipeBetweenBolts, LWO_ElbowBolts, LWO_ElbowCoins;
