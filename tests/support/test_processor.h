/*
 * Declares the shared test processor's accessor; BaseProcessor is only forward-declared here.
 */
#pragma once

namespace QMA
{
class BaseProcessor;
}

QMA::BaseProcessor& testProcessor();
