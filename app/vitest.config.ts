import { defineConfig } from "vitest/config";

// Local dates and times in the records follow the clinic's zone; the tests
// pin it so that they mean the same on every machine.
process.env.TZ = "America/Sao_Paulo";

export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "construcao/**/*.test.ts"],
    // Several suites run real crypto, Python peers or a model: on a busy machine (two cores, or
    // a second test run beside this one) they outgrow the defaults, and a test that starts three
    // Python peers took over 30 s, without anything being wrong. These bounds only catch a hang.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
