// The identity client is created before the root mounts.
import "./identity/identity";
import { createRoot } from "react-dom/client";
import "./index.css";
import { Root } from "./root/Root";
import { readWindowLabel } from "./root/windowLabel";

createRoot(document.getElementById("root")!).render(<Root label={readWindowLabel()} />);
