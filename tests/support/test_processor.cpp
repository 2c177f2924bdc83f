/*
 * Hands out one TarnwickProcessor, built on the first call and shared by every caller afterwards.
 */
#include "support/test_processor.h"

#include "product/TarnwickProcessor.h"

QMA::BaseProcessor& testProcessor()
{
    static QMA::TarnwickProcessor processor;
    return processor;
}
