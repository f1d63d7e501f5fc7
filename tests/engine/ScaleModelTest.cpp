/*
 * Checks ScaleModel's lookups: scale ids built from a root and class index parse back, a token's
 * host scale index agrees with the class name's marker key, and the name, token and pitch-class
 * tables have one row per root or class.
 */
#include "engine/ScaleModel.h"

#include <gtest/gtest.h>

TEST (EngineScaleModel, EveryRootAndClassNamesAScaleIdThatParsesBack)
{
    for (int classIndex = 0; classIndex < ScaleModel::numClasses; ++classIndex)
    {
        const auto token = ScaleModel::getClassTokens()[classIndex];
        // Symmetric classes repeat after 3, 4 and 2 semitones.
        const auto period = token == "octatonic" ? 3 : token == "hexatonic" ? 4
                                                   : token == "whole_tone"  ? 2
                                                                            : 12;

        for (int root = 0; root < ScaleModel::numRoots; ++root)
        {
            const auto id = ScaleModel::makeScaleId (root, classIndex);
            SCOPED_TRACE (id.toStdString());
            EXPECT_EQ (ScaleModel::parseClassToken (id), token);
            // Symmetric scales share ids across roots, so the root reads back reduced: octatonic
            // root 7 parses as 7 % 3 = 1.
            EXPECT_EQ (ScaleModel::parseRoot (id), root % period);
        }
    }

    // A root outside 0..11 or a class index outside range gives an empty id.
    EXPECT_TRUE (ScaleModel::makeScaleId (12, 0).isEmpty());
    EXPECT_TRUE (ScaleModel::makeScaleId (0, 7).isEmpty());
    EXPECT_TRUE (ScaleModel::makeScaleId (-1, 0).isEmpty());
}

TEST (EngineScaleModel, HostIndexAndMarkerKeyComeFromOneTable)
{
    // There is one value per class index, and -1 is also what the unmatched strings below get.
    const std::vector<int> expected { 19, 0, 14, 13, 9, -1, 7 };
    for (int classIndex = 0; classIndex < ScaleModel::numClasses; ++classIndex)
    {
        EXPECT_EQ (ScaleModel::hostScaleIndexOfToken (ScaleModel::getClassTokens()[classIndex]), expected[(size_t) classIndex]);
        EXPECT_EQ (ScaleModel::markerKeyForClassName (ScaleModel::getClassNames()[classIndex]), expected[(size_t) classIndex]);
    }

    EXPECT_EQ (ScaleModel::hostScaleIndexOfToken ("Diatonic"), -1);
    EXPECT_EQ (ScaleModel::markerKeyForClassName ("diatonic"), -1);
}

TEST (EngineScaleModel, TablesHaveOneEntryPerRootAndClass)
{
    EXPECT_EQ (ScaleModel::getRootNames().size(), ScaleModel::numRoots);
    EXPECT_EQ (ScaleModel::getRootTokens().size(), ScaleModel::numRoots);
    EXPECT_EQ (ScaleModel::getClassNames().size(), ScaleModel::numClasses);
    EXPECT_EQ (ScaleModel::getClassTokens().size(), ScaleModel::numClasses);
    ASSERT_EQ (scalePitchClassTable.size(), (size_t) ScaleModel::numClasses);
    for (const auto& pitchClasses : scalePitchClassTable)
        EXPECT_EQ (pitchClasses.front(), 0);
}
